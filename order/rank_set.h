// A set of ranks below a bound that finds the nearest member before or
// from a rank in a few word operations, whatever the gaps between members.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "order/rank.h"

namespace reclist {

class RankSet {
 public:
  // An empty set for the ranks [0, bound); the searches take ranks up to
  // bound.
  explicit RankSet(std::uint32_t bound);

  void Insert(std::uint32_t rank);
  void Erase(std::uint32_t rank);

  // The greatest member below rank, or kNoRank.
  [[nodiscard]] std::uint32_t LastBefore(std::uint32_t rank) const {
    // Most searches end in the rank's own word.
    const std::size_t word = rank / kBits;
    const std::uint64_t below =
        bits_[word] & ((std::uint64_t{1} << (rank % kBits)) - 1);
    if (below != 0) return Highest(word, below);
    return LastBeforeWord(word);
  }
  // The least member that is rank or above it, or kNoRank.
  [[nodiscard]] std::uint32_t FirstFrom(std::uint32_t rank) const {
    const std::size_t word = rank / kBits;
    if (word >= bits_.size()) return kNoRank;
    const std::uint64_t from =
        bits_[word] & (~std::uint64_t{0} << (rank % kBits));
    if (from != 0) return Lowest(word, from);
    return FirstAfterWord(word);
  }

 private:
  static constexpr std::size_t kBits = 64;
  static std::uint32_t Highest(std::size_t word, std::uint64_t bits) {
    return static_cast<std::uint32_t>(word * kBits + (kBits - 1) -
                                      std::countl_zero(bits));
  }
  static std::uint32_t Lowest(std::size_t word, std::uint64_t bits) {
    return static_cast<std::uint32_t>(word * kBits + std::countr_zero(bits));
  }
  // The nearest member in a word before, or after, the given word.
  [[nodiscard]] std::uint32_t LastBeforeWord(std::size_t word) const;
  [[nodiscard]] std::uint32_t FirstAfterWord(std::size_t word) const;

  // A bit per rank.
  std::vector<std::uint64_t> bits_;
  // upper_[0] holds a bit for every word of bits_ that has one set, each
  // level after it one for every word of the level before, up to a level of
  // one word.
  std::vector<std::vector<std::uint64_t>> upper_;
};

}  // namespace reclist
