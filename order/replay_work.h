// Counts of the work the run replay does (order/run_replay.h), for the
// tests that bound it per shape and for the benchmarks. Every step a sort
// takes that could grow with the list is counted: each count is one add per
// call of a step, or per word or loop turn of it, so they cost nothing the
// program would notice and are always kept.
#pragma once

#include <cstdint>

namespace reclist {

struct ReplayWork {
  // Records appended and sorted.
  std::uint64_t appends = 0;
  // Loop turns of the walks that find rotated runs, the main path's and the
  // side walks' together.
  std::uint64_t walk_turns = 0;
  // Of those, the side walks' turns whose rotated runs were remembered from
  // an earlier sort (order/walk_memo.h), so that nothing below them was
  // walked.
  std::uint64_t walk_turns_recalled = 0;
  // Ranks counted through one at a time: within a block of the block sums,
  // and over the few whole runs a walk counts instead of looking them up.
  std::uint64_t ranks_stepped = 0;
  // Words of the pair index's RankSets read or written, by its searches
  // and by its updates as runs grow.
  std::uint64_t rank_set_words = 0;
  // Turns of the loop over the listed eager runs (those of odd length
  // without a tree), one a run and sort.
  std::uint64_t listed_turns = 0;
  // Nodes of the pending tree pushed down or tagged.
  std::uint64_t tree_nodes = 0;
  // The same for the trees of the eager runs' reorders.
  std::uint64_t eager_tree_nodes = 0;
  // Reorders carried out on a run's records, and the records they moved.
  std::uint64_t reorders = 0;
  std::uint64_t records_moved = 0;

  ReplayWork& operator+=(const ReplayWork& other) {
    appends += other.appends;
    walk_turns += other.walk_turns;
    walk_turns_recalled += other.walk_turns_recalled;
    ranks_stepped += other.ranks_stepped;
    rank_set_words += other.rank_set_words;
    listed_turns += other.listed_turns;
    tree_nodes += other.tree_nodes;
    eager_tree_nodes += other.eager_tree_nodes;
    reorders += other.reorders;
    records_moved += other.records_moved;
    return *this;
  }
};

}  // namespace reclist
