// A set of ranks below a bound that finds the nearest member before or
// from a rank in a few word operations, whatever the gaps between members.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace reclist {

class RankSet {
 public:
  // An empty set for the ranks [0, bound); the searches take ranks up to
  // bound.
  explicit RankSet(std::uint32_t bound);

  void Insert(std::uint32_t rank);
  void Erase(std::uint32_t rank);
  // The greatest member below rank.
  [[nodiscard]] std::optional<std::uint32_t> LastBefore(
      std::uint32_t rank) const;
  // The least member that is rank or above it.
  [[nodiscard]] std::optional<std::uint32_t> FirstFrom(
      std::uint32_t rank) const;

 private:
  // A bit per rank in levels_[0]; each level above holds a bit for every
  // word of the level below that has one set, up to a level of one word.
  std::vector<std::vector<std::uint64_t>> levels_;
};

}  // namespace reclist
