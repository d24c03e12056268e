// The shape of a lazy tree over the ranks, and the descent of one sort down it,
// for the trees that keep the runs' pending reorders (order/pending_tree.h,
// order/rank_path_tree.h).
//
// Contract: the leaves are the ranks whose capacity is at least
// min_capacity, rising; the tree is a heap whose node 1 is the root and
// whose leaf i is node Leaves() + i, Leaves() a power of two no smaller
// than Count(). Descend(rank, ...) visits the path to the first leaf at or
// after the rank: it pushes down every node above that leaf, then tags the
// subtree beside the path at that depth, with ReorderEqualRun before it and
// ReorderRunBehind after it, and tags the leaf itself with ReorderRunBehind
// when the leaf is not the rank's. O(log n) nodes; Before and NodeOf are a
// binary search.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "order/reorder_groups.h"
#include "platform/checked_size.h"

namespace reclist {

class RankLeaves {
 public:
  RankLeaves(std::span<const std::uint32_t> capacity,
             std::uint32_t min_capacity) {
    for (std::size_t rank = 0; rank < capacity.size(); ++rank) {
      if (capacity[rank] >= min_capacity)
        ranks_.push_back(static_cast<std::uint32_t>(rank));
    }
    while (leaves_ < ranks_.size()) leaves_ = MultiplySizes(leaves_, 2);
  }

  [[nodiscard]] bool Empty() const { return ranks_.empty(); }
  [[nodiscard]] std::size_t Count() const { return ranks_.size(); }
  [[nodiscard]] std::size_t Leaves() const { return leaves_; }
  [[nodiscard]] std::size_t Nodes() const { return MultiplySizes(2, leaves_); }
  // The rank of the leaf at node, which is below Leaves() + Count().
  [[nodiscard]] std::uint32_t RankOf(std::size_t node) const {
    return ranks_[node - leaves_];
  }
  // How many leaves are of ranks before rank.
  [[nodiscard]] std::size_t Before(std::uint32_t rank) const {
    return static_cast<std::size_t>(
        std::lower_bound(ranks_.begin(), ranks_.end(), rank) - ranks_.begin());
  }
  // The node of rank's leaf, or 0 for a rank without one.
  [[nodiscard]] std::size_t NodeOf(std::uint32_t rank) const {
    const std::size_t before = Before(rank);
    return before < ranks_.size() && ranks_[before] == rank ? leaves_ + before
                                                            : 0;
  }

  // Where one sort's descent went down to: the leaf at or after its rank (its
  // node, 0 when every leaf is before the rank), and whether it is the
  // rank's own, which the descent leaves for the caller to bring up to date.
  struct SortPath {
    std::size_t index;
    std::size_t leaf;
    bool own;
  };
  template <typename Push, typename Tag>
  SortPath Descend(std::uint32_t rank, Push push, Tag tag) const {
    const std::size_t before = Before(rank);
    if (before == leaves_) {
      tag(std::size_t{1}, Generator::kEqualRun);
      return SortPath{before, 0, false};
    }
    const std::size_t leaf = leaves_ + before;
    for (int shift = std::countr_zero(leaves_); shift > 0; --shift) {
      push(leaf >> shift);
      const std::size_t next = leaf >> (shift - 1);
      if (next & 1) {
        tag(next - 1, Generator::kEqualRun);
      } else {
        tag(next + 1, Generator::kRunBehind);
      }
    }
    const bool own = before < ranks_.size() && ranks_[before] == rank;
    if (!own) tag(leaf, Generator::kRunBehind);
    return SortPath{before, leaf, own};
  }
  // Pushes down every node above the leaf.
  template <typename Push>
  void PushDownTo(std::size_t leaf, Push push) const {
    for (int shift = std::countr_zero(leaves_); shift > 0; --shift)
      push(leaf >> shift);
  }

 private:
  std::vector<std::uint32_t> ranks_;
  std::size_t leaves_ = 1;
};

}  // namespace reclist
