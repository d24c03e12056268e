// The pending reorders of the eager runs of one odd length, as a lane of a
// RankPathTree (order/rank_path_tree.h).
//
// At an odd length the two reorders a sort gives generate (almost) every
// permutation of the run, so nothing shorter than the permutation itself
// names their product: a node's tag is a table of the length's places, one
// byte a place, and a tag costs the length to make. That pays where many
// runs of the length lie in the list at once: a sort then costs the
// length times log n instead of a visit to every such run and a catch-up
// at each change of the reorder it is owed. WorthATree says where.
//
// Contract: every tag is a permutation of [0, length): place j of a run
// takes what stood at table[j]. Costs: Tag, Owe and ApplyAndClear the
// length; PushDown twice the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "order/rank_path_tree.h"
#include "order/reorder_groups.h"

namespace reclist {

class OddLengthLane {
 public:
  // The longest length a lane covers: its places fit a byte.
  static constexpr std::size_t kLongest = 255;

  // length: odd, in [kEagerLength, kLongest].
  explicit OddLengthLane(std::size_t length);

  void Allocate(std::size_t nodes);
  [[nodiscard]] bool Covers(std::size_t length) const {
    return length == length_;
  }
  [[nodiscard]] bool IsUnchanged(std::size_t node) const {
    return unchanged_[node] != 0;
  }
  void PushDown(std::size_t node);
  void Tag(std::size_t node, Generator letter);
  void Owe(std::size_t node, Generator letter);
  void ApplyAndClear(std::size_t node, std::span<std::uint32_t> run);
  void Clear(std::size_t node) { unchanged_[node] = 1; }
  void FixRotated(std::span<std::uint32_t> run);
  void DumpNode(std::size_t node, std::string& out) const;

 private:
  [[nodiscard]] std::span<std::uint8_t> TableOf(std::size_t node) {
    return std::span<std::uint8_t>(tables_).subspan(node * length_, length_);
  }
  [[nodiscard]] std::span<const std::uint8_t> TableOf(std::size_t node) const {
    return std::span<const std::uint8_t>(tables_).subspan(node * length_,
                                                          length_);
  }
  // The node's table, then the next one.
  void Then(std::size_t node, std::span<const std::uint8_t> next);

  std::size_t length_;
  // The tables of E and B, and of the rotated fix (B undone, then
  // ReorderRunBehindRotated).
  std::vector<std::uint8_t> equal_run_, run_behind_, rotated_fix_;
  std::vector<std::uint8_t> tables_;
  // 1 where a node's table is Unchanged (and its bytes mean nothing).
  std::vector<std::uint8_t> unchanged_;
  std::vector<std::uint8_t> table_scratch_;
  std::vector<std::uint32_t> scratch_;
};

using OddLengthTree = RankPathTree<OddLengthLane>;

// The odd lengths whose tree pays, rising, for a list with these
// capacities: a sort costs a tree about three tables of the length for each
// level, and costs the runs listed one by one a visit to each run of the
// length and a catch-up (its length) for about one in three of them. A run
// that grows to its capacity in random order spends about a capacity-th of
// its time at each length, so the runs of a length at one time are about
// the sum of 1 / capacity over the ranks with room for it. O(ranks).
[[nodiscard]] std::vector<std::size_t> OddLengthsWorthATree(
    std::span<const std::uint32_t> capacity);

}  // namespace reclist
