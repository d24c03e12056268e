// The pending tree: the reorders that sorts have given the short runs and
// that are not carried out yet.
//
// A lazy segment tree over the ranks with room for two or more records (a
// lazy-propagation segment tree, as the standard name goes) whose tags are
// elements of the reorder groups (order/reorder_groups.h): a node's tags are
// what every run below it still has to receive, after what the nodes below it
// hold. One sort gives every run before the appended record's run
// ReorderEqualRun and every run after it ReorderRunBehind; SortAround puts that
// on the O(log n) nodes beside the path to the record's run (or the first after
// it), as a range update does. A run of one stands as every reorder leaves it,
// so its rank needs no leaf: in lists of mostly single records the tree is that
// much smaller.
//
// Contract: for every rank r with a leaf, of a run shorter than kEagerLength,
// the run's true order is its members (order/runs_by_rank.h) reordered by the
// product of the tags for r's length on the path from r's leaf up to the root,
// leaf first. Materialize(r) makes that product Unchanged on the whole path and
// carries it out on the members. Runs of kEagerLength and more are not
// covered here. A run must be materialised before it grows: an element pending
// for length k means nothing for length k + 1.
//
// A rotated run (RotateLastBehind) is owed, right after the ReorderRunBehind
// of the sort just tagged, the fix F that makes it ReorderRunBehindRotated.
// Where F is an element of the run's group (lengths up to
// kLongestRotatedNumbered) it goes into the leaf, conjugated: with A the
// product of the nodes above the leaf, the run is owed leaf · A · F, then
// what later sorts tag, and leaf · A · F = (leaf · A · F · A⁻¹) · A. The
// nodes above the one the sort tagged lie on the sort's path and hold
// nothing, so A is the product up to that node: O(log d) nodes read, d the
// distance in ranks from the sort's run, and none when F commutes with every
// element (a run of two: its fix is a swap). Longer runs are materialised
// and reordered by F.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "order/rank_leaves.h"
#include "order/reorder_groups.h"
#include "order/replay_work.h"
#include "order/run_reorders.h"
#include "order/runs_by_rank.h"
#include "platform/checked_size.h"

namespace reclist {

class PendingTree {
 public:
  // capacity[rank]: how many records of that rank will be held at most;
  // only the ranks with room for two or more have a leaf, since a run of
  // one stands as every reorder leaves it.
  explicit PendingTree(std::span<const std::uint32_t> capacity);

  // A run has reached length: from now on its length may have reorders
  // pending. Keeps the lengths looked at on every node to those that occur.
  void NoteLength(std::size_t length);
  // One more sort with a record appended to the run of rank: brings that
  // run up to date and gives the runs before it ReorderEqualRun, those after
  // it ReorderRunBehind, all pending. O(log n) nodes.
  void SortAround(std::uint32_t rank, RunsByRank& runs);
  // The run of rank has just grown, after SortAround brought it up to
  // date, and is owed this sort's ReorderEqualRun: carried out at once, as
  // the run is short.
  void OweEqualRun(std::uint32_t rank, RunsByRank& runs) {
    const std::span<std::uint32_t> run = runs.Members(rank);
    ++reorders_;
    records_moved_ += run.size();
    ReorderEqualRun(run);
  }
  // Carries out the reorders pending for the run of rank. O(log n) nodes.
  void Materialize(std::uint32_t rank, RunsByRank& runs);
  // Turns the ReorderRunBehind that the run of rank got from the sort just
  // tagged by SortAround into ReorderRunBehindRotated. O(log n) nodes for a
  // run longer than kLongestRotatedNumbered, else fewer (see above).
  void RotateLastBehind(std::uint32_t rank, RunsByRank& runs);
  // Carries out every pending reorder. O(n).
  void MaterializeAll(RunsByRank& runs);

  // Tree nodes pushed down, tagged or read, and reorders carried out with
  // the records they moved, so far.
  [[nodiscard]] std::uint64_t NodesWorked() const { return nodes_worked_; }
  [[nodiscard]] std::uint64_t Reorders() const { return reorders_; }
  [[nodiscard]] std::uint64_t RecordsMoved() const { return records_moved_; }
  void AddWorkTo(ReplayWork& work) const {
    work.tree_nodes += nodes_worked_;
    work.reorders += reorders_;
    work.records_moved += records_moved_;
  }
  // Every node with something pending, one a line: its number, then
  // length:element for each numbered length, and the packed reorder.
  void DumpTo(std::string& out) const;

 private:
  // A node's tags: for each numbered length, the element of its group still
  // pending, in that length's byte (ByteOf); 0 is Unchanged. A run of one
  // needs none, so the eight numbered lengths fill the eight bytes, one word
  // for PushDown to test.
  using Tags = std::array<std::uint8_t, 8>;
  static constexpr std::size_t kLongestNumbered = kEagerLength - 1;
  static constexpr std::size_t kLongestBelowPacked = kPackedLength - 1;
  static_assert(kLongestNumbered == kPackedLength + 1,
                "one length lies between the packed and the eager ones");
  // The byte of a numbered length: length 10 takes the one length 1 leaves.
  static constexpr std::size_t ByteOf(std::size_t length) {
    return length == kLongestNumbered ? 0 : length - 1;
  }
  static consteval bool EachNumberedLengthHasAByte() {
    std::array<bool, std::tuple_size_v<Tags>> taken{};
    for (std::size_t length = 2; length <= kLongestNumbered; ++length) {
      if (length == kPackedLength) continue;
      const std::size_t byte = ByteOf(length);
      if (byte >= taken.size() || taken[byte]) return false;
      taken[byte] = true;
    }
    return true;
  }

  void PushDown(std::size_t node);
  void Tag(std::size_t node, Generator generator);
  void FixAtLeaf(std::size_t leaf, std::size_t length);
  void ApplyLeaf(std::size_t leaf, std::uint32_t rank, RunsByRank& runs);
  void Apply(Permutation permutation, std::span<std::uint32_t> run);

  // The ranks with a leaf: those with room for two records.
  RankLeaves leaves_;
  std::vector<Tags> tags_;
  // The pending reorders of runs of kPackedLength, one per node; made once
  // a run has that length.
  std::vector<PackedReorder> packed_;
  // The longest run length below kEagerLength that any run has had. Only
  // lengths up to it have anything pending: a run that grows is brought up
  // to date first, and from then on its new length is kept.
  std::size_t longest_short_ = 1;
  // The leaf the last SortAround's path went down to: its run's, or the
  // first after it.
  std::size_t sorted_leaf_ = 0;
  std::vector<std::uint32_t> scratch_;
  std::uint64_t nodes_worked_ = 0;
  std::uint64_t reorders_ = 0;
  std::uint64_t records_moved_ = 0;
};

inline PendingTree::PendingTree(std::span<const std::uint32_t> capacity)
    : leaves_(capacity, 2) {
  static_assert(EachNumberedLengthHasAByte(),
                "a node's tags hold every numbered length");
  tags_.assign(leaves_.Nodes(), Tags{});
}

inline void PendingTree::NoteLength(std::size_t length) {
  if (length < kEagerLength) longest_short_ = std::max(longest_short_, length);
  if (length >= kPackedLength && packed_.empty())
    packed_.assign(tags_.size(), PackedReorder{});
}

inline void PendingTree::PushDown(std::size_t node) {
  Tags& parent = tags_[node];
  const PackedReorder packed =
      packed_.empty() ? PackedReorder{} : packed_[node];
  ++nodes_worked_;
  if (std::bit_cast<std::uint64_t>(parent) == 0 && packed.IsUnchanged()) return;
  const std::vector<ReorderGroup>& groups = ReorderGroups();
  const std::size_t numbered =
      std::min<std::size_t>(longest_short_, kLongestBelowPacked);
  for (std::size_t child = 2 * node; child <= 2 * node + 1; ++child) {
    Tags& below = tags_[child];
    for (std::size_t length = 2; length <= numbered; ++length) {
      const std::size_t byte = ByteOf(length);
      below[byte] = groups[length].then[below[byte]][parent[byte]];
    }
    if (!packed.IsUnchanged()) packed_[child] = packed_[child].Then(packed);
    if (longest_short_ >= kLongestNumbered) {
      const std::size_t byte = ByteOf(kLongestNumbered);
      below[byte] = groups[kLongestNumbered].then[below[byte]][parent[byte]];
    }
  }
  parent = Tags{};
  if (!packed.IsUnchanged()) packed_[node] = PackedReorder{};
}

inline void PendingTree::Tag(std::size_t node, Generator generator) {
  ++nodes_worked_;
  const std::vector<ReorderGroup>& groups = ReorderGroups();
  const auto which = static_cast<std::size_t>(generator);
  Tags& tags = tags_[node];
  auto tag = [&](std::size_t length) {
    const ReorderGroup& group = groups[length];
    const std::size_t byte = ByteOf(length);
    tags[byte] = group.then[tags[byte]][group.generator[which]];
  };
  const std::size_t numbered =
      std::min<std::size_t>(longest_short_, kLongestBelowPacked);
  for (std::size_t length = 2; length <= numbered; ++length) tag(length);
  if (!packed_.empty())
    packed_[node] = packed_[node].Then(kPackedReorders.generator[which]);
  if (longest_short_ >= kLongestNumbered) tag(kLongestNumbered);
}

inline void PendingTree::SortAround(std::uint32_t rank, RunsByRank& runs) {
  // Down the path from the root to the first leaf at or after the rank, the
  // pending reorders go down, and the subtrees beside the path, which lie
  // wholly before or after the run, get the sort's reorders. The leaf is the
  // run's, brought up to date, or a run's after it.
  const RankLeaves::SortPath path = leaves_.Descend(
      rank, [this](std::size_t node) { PushDown(node); },
      [this](std::size_t node, Generator generator) { Tag(node, generator); });
  sorted_leaf_ = path.index;
  if (path.own) ApplyLeaf(path.leaf, rank, runs);
}

inline void PendingTree::Materialize(std::uint32_t rank, RunsByRank& runs) {
  const std::size_t leaf = leaves_.NodeOf(rank);
  if (leaf == 0) return;
  leaves_.PushDownTo(leaf, [this](std::size_t node) { PushDown(node); });
  ApplyLeaf(leaf, rank, runs);
}

inline void PendingTree::RotateLastBehind(std::uint32_t rank,
                                          RunsByRank& runs) {
  const std::size_t length = runs.Length(rank);
  // A run of one stands as every reorder leaves it.
  if (length < 2) return;
  if (length <= kLongestRotatedNumbered) {
    FixAtLeaf(leaves_.NodeOf(rank), length);
    return;
  }
  // The run's pending product ends with the ReorderRunBehind of the sort
  // that SortAround just tagged: no tag came after it. Once carried out, the
  // run stands as after that ReorderRunBehind, and the fix applied now makes
  // it ReorderRunBehindRotated instead.
  Materialize(rank, runs);
  Apply(length == kPackedLength ? kPackedReorders.rotate_fix
                                : ReorderGroups()[length].rotate_fix,
        runs.Members(rank));
}

inline void PendingTree::FixAtLeaf(std::size_t leaf, std::size_t length) {
  const ReorderGroup& group = ReorderGroups()[length];
  const std::size_t byte = ByteOf(length);
  const std::uint8_t fix = group.rotate_fix_element;
  std::uint8_t& element = tags_[leaf][byte];
  ++nodes_worked_;
  if (group.rotate_fix_commutes) {
    element = group.then[element][fix];
    return;
  }
  // A: the nodes from the leaf's parent up to the one the sort tagged, the
  // child of the lowest node the two paths share (none when the sort tagged
  // the leaf itself).
  const int tagged_height =
      std::bit_width((leaf - leaves_.Leaves()) ^ sorted_leaf_) - 1;
  std::uint8_t above = 0;
  for (int height = 1; height <= tagged_height; ++height) {
    ++nodes_worked_;
    above = group.then[above][tags_[leaf >> height][byte]];
  }
  element = group.then[group.then[group.then[element][above]][fix]]
                      [group.inverse[above]];
}

inline void PendingTree::ApplyLeaf(std::size_t leaf, std::uint32_t rank,
                                   RunsByRank& runs) {
  const std::size_t length = runs.Length(rank);
  Tags& tags = tags_[leaf];
  if (length == kPackedLength) {
    if (!packed_[leaf].IsUnchanged())
      Apply(packed_[leaf].Unpacked(), runs.Members(rank));
  } else if (length >= 2 && length < kEagerLength) {
    const std::uint8_t element = tags[ByteOf(length)];
    if (element != 0)
      Apply(ReorderGroups()[length].elements[element], runs.Members(rank));
  }
  tags = Tags{};
  if (!packed_.empty()) packed_[leaf] = PackedReorder{};
}

inline void PendingTree::Apply(Permutation permutation,
                               std::span<std::uint32_t> run) {
  ++reorders_;
  records_moved_ += run.size();
  permutation.ApplyTo(run, scratch_);
}

inline void PendingTree::MaterializeAll(RunsByRank& runs) {
  for (std::size_t node = 1; node < leaves_.Leaves(); ++node) PushDown(node);
  for (std::size_t i = 0; i < leaves_.Count(); ++i) {
    const std::size_t leaf = leaves_.Leaves() + i;
    ApplyLeaf(leaf, leaves_.RankOf(leaf), runs);
  }
}

inline void PendingTree::DumpTo(std::string& out) const {
  for (std::size_t node = 1; node < tags_.size(); ++node) {
    const bool packed = !packed_.empty() && !packed_[node].IsUnchanged();
    if (std::bit_cast<std::uint64_t>(tags_[node]) == 0 && !packed) continue;
    out += "  node " + std::to_string(node) + ":";
    for (std::size_t length = 2; length <= kLongestNumbered; ++length) {
      if (length == kPackedLength) continue;
      const std::uint8_t element = tags_[node][ByteOf(length)];
      if (element != 0)
        out += " " + std::to_string(length) + ":" + std::to_string(element);
    }
    if (packed) {
      out += " 9:[";
      const Permutation p = packed_[node].Unpacked();
      for (std::size_t j = 0; j < kPackedLength; ++j)
        out += std::to_string(p.At(j));
      out += "]";
    }
    out += "\n";
  }
}

}  // namespace reclist
