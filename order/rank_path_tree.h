// A lazy tree over the ranks for the pending reorders of long runs: the
// walk that every such tree shares, with what a node holds left to a lane.
//
// One sort gives every run before the appended record's run
// ReorderEqualRun (E) and every run after it ReorderRunBehind (B).
// SortAround puts that on the O(log n) nodes beside the path to the first
// leaf at or after the rank, as a range update does, pushing down what the
// path's nodes hold first, so that a tag always lands after all that its
// runs are owed.
//
// Contract: the leaves are the ranks whose capacity is at least
// min_capacity, in rank order; a rank without a leaf takes no part, and
// the calls that name one do nothing. For every leaf whose run has a length
// the lane keeps (Lane::Keeps), the run's true order is its members
// (order/runs_by_rank.h) reordered by the product of the lane's tags on the
// path from its leaf up to the root, leaf first. SortAround brings the run
// it is around up to date and empties its path, so that the run may then
// grow: a tag pending for one length means nothing for another, and a run
// that reaches a kept length starts with an empty path.
//
// A Lane holds one tag per node and gives: Allocate(nodes);
// Keeps(length); IsUnchanged(node); PushDown(node), into both children,
// leaving the node Unchanged; Tag(node, letter), the letter after the
// node's tag; Owe(node, letter), the letter alone; ApplyAndClear(node,
// run); Clear(node); FixRotated(run), which turns the B a run has just
// received into ReorderRunBehindRotated; and DumpNode(node, out).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "order/reorder_groups.h"
#include "order/runs_by_rank.h"
#include "platform/checked_size.h"

namespace reclist {

template <typename Lane>
class RankPathTree {
 public:
  RankPathTree(std::span<const std::uint32_t> capacity,
               std::uint32_t min_capacity, Lane lane)
      : lane_(std::move(lane)) {
    for (std::size_t rank = 0; rank < capacity.size(); ++rank) {
      if (capacity[rank] >= min_capacity)
        ranks_.push_back(static_cast<std::uint32_t>(rank));
    }
    if (ranks_.empty()) return;
    while (leaves_ < ranks_.size()) leaves_ = MultiplySizes(leaves_, 2);
    lane_.Allocate(MultiplySizes(leaves_, 2));
  }

  // One more sort with a record appended to the run of rank: brings that
  // run up to date (if it has a leaf) and gives the runs before it E and
  // those after it B, pending. O(log n) nodes.
  void SortAround(std::uint32_t rank, RunsByRank& runs) {
    if (ranks_.empty()) return;
    const std::size_t before = LeavesBefore(rank);
    if (before == leaves_) {
      Tag(1, Generator::kEqualRun);
      return;
    }
    const std::size_t leaf = leaves_ + before;
    for (int shift = std::countr_zero(leaves_); shift > 0; --shift) {
      PushDown(leaf >> shift);
      const std::size_t next = leaf >> (shift - 1);
      if (next & 1) {
        Tag(next - 1, Generator::kEqualRun);
      } else {
        Tag(next + 1, Generator::kRunBehind);
      }
    }
    // The leaf is the rank's run, brought up to date, or a run after it.
    if (before < ranks_.size() && ranks_[before] == rank) {
      ApplyLeaf(leaf, runs);
    } else {
      Tag(leaf, Generator::kRunBehind);
    }
  }
  // The run of rank has just grown to a length the lane keeps and is owed
  // this sort's ReorderEqualRun; SortAround emptied its path.
  void OweEqualRun(std::uint32_t rank) {
    const std::size_t leaf = LeafOf(rank);
    if (leaf != 0) lane_.Owe(leaf, Generator::kEqualRun);
  }
  // Carries out what is pending for the run of rank. O(log n) nodes.
  void Materialize(std::uint32_t rank, RunsByRank& runs) {
    const std::size_t leaf = LeafOf(rank);
    if (leaf == 0) return;
    for (int shift = std::countr_zero(leaves_); shift > 0; --shift)
      PushDown(leaf >> shift);
    ApplyLeaf(leaf, runs);
  }
  // Turns the B that the run of rank got from the sort just tagged into
  // ReorderRunBehindRotated: no tag came after it.
  void RotateLastBehind(std::uint32_t rank, RunsByRank& runs) {
    if (LeafOf(rank) == 0) return;
    Materialize(rank, runs);
    const std::span<std::uint32_t> run = runs.Members(rank);
    ++reorders_;
    records_moved_ += run.size();
    lane_.FixRotated(run);
  }
  // Carries out everything pending. O(n).
  void MaterializeAll(RunsByRank& runs) {
    if (ranks_.empty()) return;
    for (std::size_t node = 1; node < leaves_; ++node) PushDown(node);
    for (std::size_t leaf = leaves_; leaf < leaves_ + ranks_.size(); ++leaf)
      ApplyLeaf(leaf, runs);
  }

  [[nodiscard]] std::uint64_t NodesWorked() const { return nodes_worked_; }
  [[nodiscard]] std::uint64_t Reorders() const { return reorders_; }
  [[nodiscard]] std::uint64_t RecordsMoved() const { return records_moved_; }
  // Whether any rank has a leaf.
  [[nodiscard]] bool Empty() const { return ranks_.empty(); }
  // Every node with something pending, one a line.
  void DumpTo(std::string& out) const {
    for (std::size_t node = 1; node < 2 * leaves_ && !ranks_.empty(); ++node) {
      if (lane_.IsUnchanged(node)) continue;
      out += "  node " + std::to_string(node) + ":";
      lane_.DumpNode(node, out);
      out += "\n";
    }
  }

 private:
  // How many leaves are of ranks before rank.
  [[nodiscard]] std::size_t LeavesBefore(std::uint32_t rank) const {
    return static_cast<std::size_t>(
        std::lower_bound(ranks_.begin(), ranks_.end(), rank) - ranks_.begin());
  }
  // The node of rank's leaf, or 0 for a rank without one.
  [[nodiscard]] std::size_t LeafOf(std::uint32_t rank) const {
    const std::size_t before = LeavesBefore(rank);
    return before < ranks_.size() && ranks_[before] == rank ? leaves_ + before
                                                            : 0;
  }
  void PushDown(std::size_t node) {
    ++nodes_worked_;
    if (!lane_.IsUnchanged(node)) lane_.PushDown(node);
  }
  void Tag(std::size_t node, Generator letter) {
    ++nodes_worked_;
    lane_.Tag(node, letter);
  }
  void ApplyLeaf(std::size_t leaf, RunsByRank& runs) {
    if (lane_.IsUnchanged(leaf)) return;
    const std::size_t index = leaf - leaves_;
    if (index < ranks_.size() && lane_.Keeps(runs.Length(ranks_[index]))) {
      const std::span<std::uint32_t> run = runs.Members(ranks_[index]);
      ++reorders_;
      records_moved_ += run.size();
      lane_.ApplyAndClear(leaf, run);
    } else {
      lane_.Clear(leaf);
    }
  }

  Lane lane_;
  // The ranks with a leaf, rising; leaf i is node leaves_ + i.
  std::vector<std::uint32_t> ranks_;
  std::size_t leaves_ = 1;
  std::uint64_t nodes_worked_ = 0;
  std::uint64_t reorders_ = 0;
  std::uint64_t records_moved_ = 0;
};

}  // namespace reclist
