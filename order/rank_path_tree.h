// A lazy tree over the ranks for the pending reorders of long runs: the
// descent that every such tree shares, with what a node holds left to a lane.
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
// the lane covers (Lane::Covers), the run's true order is its members
// (order/runs_by_rank.h) reordered by the product of the lane's tags on the
// path from its leaf up to the root, leaf first. SortAround brings the run
// it is around up to date and empties its path, so that the run may then
// grow: a tag pending for one length means nothing for another, and a run
// that reaches a covered length starts with an empty path.
//
// A Lane holds one tag per node and gives: Allocate(nodes);
// Covers(length); IsUnchanged(node); PushDown(node), into both children,
// leaving the node Unchanged; Tag(node, letter), the letter after the
// node's tag; Owe(node, letter), the letter alone; ApplyAndClear(node,
// run); Clear(node); FixRotated(run), which turns the B a run has just
// received into ReorderRunBehindRotated; and DumpNode(node, out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "order/rank_leaves.h"
#include "order/reorder_groups.h"
#include "order/replay_work.h"
#include "order/runs_by_rank.h"

namespace reclist {

template <typename Lane>
class RankPathTree {
 public:
  RankPathTree(std::span<const std::uint32_t> capacity,
               std::uint32_t min_capacity, Lane lane)
      : lane_(std::move(lane)), leaves_(capacity, min_capacity) {
    if (!leaves_.Empty()) lane_.Allocate(leaves_.Nodes());
  }

  // One more sort with a record appended to the run of rank: brings that
  // run up to date (if it has a leaf) and gives the runs before it E and
  // those after it B, pending. O(log n) nodes.
  void SortAround(std::uint32_t rank, RunsByRank& runs) {
    if (leaves_.Empty()) return;
    const RankLeaves::SortPath path = leaves_.Descend(
        rank, [this](std::size_t node) { PushDown(node); },
        [this](std::size_t node, Generator letter) { Tag(node, letter); });
    if (path.own) ApplyLeaf(path.leaf, runs);
  }
  // The run of rank has just grown to a length the lane covers and is owed
  // this sort's ReorderEqualRun; SortAround emptied its path, so it waits
  // on the leaf and the runs are not touched.
  void OweEqualRun(std::uint32_t rank, RunsByRank& /*runs*/) {
    const std::size_t leaf = leaves_.NodeOf(rank);
    if (leaf != 0) lane_.Owe(leaf, Generator::kEqualRun);
  }
  // Carries out what is pending for the run of rank. O(log n) nodes.
  void Materialize(std::uint32_t rank, RunsByRank& runs) {
    const std::size_t leaf = leaves_.NodeOf(rank);
    if (leaf == 0) return;
    leaves_.PushDownTo(leaf, [this](std::size_t node) { PushDown(node); });
    ApplyLeaf(leaf, runs);
  }
  // Turns the B that the run of rank got from the sort just tagged into
  // ReorderRunBehindRotated: no tag came after it.
  void RotateLastBehind(std::uint32_t rank, RunsByRank& runs) {
    if (leaves_.NodeOf(rank) == 0) return;
    Materialize(rank, runs);
    const std::span<std::uint32_t> run = runs.Members(rank);
    ++reorders_;
    records_moved_ += run.size();
    lane_.FixRotated(run);
  }
  // Carries out everything pending. O(n).
  void MaterializeAll(RunsByRank& runs) {
    if (leaves_.Empty()) return;
    for (std::size_t node = 1; node < leaves_.Leaves(); ++node) PushDown(node);
    for (std::size_t i = 0; i < leaves_.Count(); ++i)
      ApplyLeaf(leaves_.Leaves() + i, runs);
  }

  [[nodiscard]] std::uint64_t NodesWorked() const { return nodes_worked_; }
  [[nodiscard]] std::uint64_t Reorders() const { return reorders_; }
  [[nodiscard]] std::uint64_t RecordsMoved() const { return records_moved_; }
  void AddWorkTo(ReplayWork& work) const {
    work.eager_tree_nodes += nodes_worked_;
    work.reorders += reorders_;
    work.records_moved += records_moved_;
  }
  // Whether any rank has a leaf.
  [[nodiscard]] bool Empty() const { return leaves_.Empty(); }
  // Every node with something pending, one a line.
  void DumpTo(std::string& out) const {
    if (leaves_.Empty()) return;
    for (std::size_t node = 1; node < leaves_.Nodes(); ++node) {
      if (lane_.IsUnchanged(node)) continue;
      out += "  node " + std::to_string(node) + ":";
      lane_.DumpNode(node, out);
      out += "\n";
    }
  }

 private:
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
    if (leaf - leaves_.Leaves() < leaves_.Count() &&
        lane_.Covers(runs.Length(leaves_.RankOf(leaf)))) {
      const std::span<std::uint32_t> run = runs.Members(leaves_.RankOf(leaf));
      ++reorders_;
      records_moved_ += run.size();
      lane_.ApplyAndClear(leaf, run);
    } else {
      lane_.Clear(leaf);
    }
  }

  Lane lane_;
  RankLeaves leaves_;
  std::uint64_t nodes_worked_ = 0;
  std::uint64_t reorders_ = 0;
  std::uint64_t records_moved_ = 0;
};

}  // namespace reclist
