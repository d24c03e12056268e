// Sorting a list after every appended record, without running the sort.
//
// The list is in order after every sort, so sorting it again with one new
// record appended changes nothing but the order inside each run of records
// that compare equal (order/run_reorders.h):
// - runs that go before the new record are reordered by ReorderEqualRun;
// - the run the new record joins becomes ReorderEqualRun of the run with the
//   new record appended;
// - runs that go after it are reordered by ReorderRunBehind, except the
//   rotated runs, which get ReorderRunBehindRotated (order/rotated_runs.h).
//
// RunReplay carries out one append so, with its units:
// - RunsByRank (order/runs_by_rank.h): each run's records and lengths, and
//   where each run stands;
// - PendingTree (order/pending_tree.h): the reorders of runs shorter than
//   kEagerLength, pending, so that one sort costs O(log n) tree nodes;
// - EvenRunTree (order/even_run_words.h): the same for the eager runs, of
//   kEagerLength or more, of even length;
// - an OddLengthTree (order/odd_length_lane.h) for each odd eager length
//   that many runs of the list can have at once;
// - the other eager runs of odd length, whose reorders wait in
//   EagerPending, so that a sort costs such a run its length only where a
//   ReorderRunBehind follows an odd number of ReorderEqualRun (or the run
//   is rotated, grows or is read), whatever the counts;
// - PairIndex (order/pair_index.h), RotatedRunWalk and its WalkMemo
//   (order/walk_memo.h): the rotated runs.
// The tests check every step against the sort itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "order/even_run_words.h"
#include "order/odd_length_lane.h"
#include "order/pair_index.h"
#include "order/pending_tree.h"
#include "order/rank_leaves.h"
#include "order/reorder_groups.h"
#include "order/replay_work.h"
#include "order/runs_by_rank.h"
#include "order/walk_memo.h"

namespace reclist {

// An ordered list of records held as runs of equal records, one run per
// rank, that records are appended to one by one, each followed by a sort of
// the whole list.
class RunReplay {
 public:
  // rank_count ranks; capacity[rank]: how many records of that rank will be
  // held at most. Ranks rise in list order and are equal exactly for
  // records that compare equal.
  // Which odd eager lengths get a tree of their own: those where it pays,
  // or (for the tests) every length one can.
  enum class OddTrees { kWherePaying, kForEveryLength };
  RunReplay(std::uint32_t rank_count, std::span<const std::uint32_t> capacity,
            OddTrees odd_trees = OddTrees::kWherePaying);

  // Puts a record at the end of its run without sorting; for filling the
  // list with records that are already in order.
  void Place(std::uint32_t rank, std::uint32_t id);
  // The records held with this rank, in no particular order.
  [[nodiscard]] std::span<const std::uint32_t> RunMembers(
      std::uint32_t rank) const {
    return runs_.Members(rank);
  }
  // Appends the record at the end of the list and sorts the whole list.
  void AppendAndSort(std::uint32_t rank, std::uint32_t id);
  // Appends the records to out in list order.
  template <typename Out>
  void WriteOrderTo(Out& out) {
    CatchUpEagerRuns();
    pending_.MaterializeAll(runs_);
    even_runs_.MaterializeAll(runs_);
    for (OddLengthTree& tree : odd_trees_) tree.MaterializeAll(runs_);
    for (std::uint32_t rank = 0; rank < runs_.RankCount(); ++rank) {
      for (const std::uint32_t id : runs_.Members(rank)) out.push_back(id);
    }
  }

  // The work done so far.
  [[nodiscard]] ReplayWork Work() const;
  // The runs (rank: members as held), the pending tags by node and the
  // partners of the wide runs, for a developer looking into a replay.
  [[nodiscard]] std::string Dump() const;

 private:
  // The run of rank takes the record: every unit learns its new length.
  void Grow(std::uint32_t rank, std::uint32_t id);
  // What the sorts since an odd eager run's members last stood in its order
  // owe it: ReorderEqualRun if equal_first, then ReorderRunBehind `behind`
  // times, then ReorderEqualRun if equal_last (never without behind).
  // ReorderEqualRun twice is no reorder, so an even number of them between
  // two ReorderRunBehind costs nothing, and those on either side add up.
  struct EagerPending {
    bool equal_first = false;
    bool equal_last = false;
    // Rotated by the sort under way, which has already reordered it.
    bool rotated = false;
    std::uint32_t behind = 0;
  };
  struct OddEagerRun {
    std::uint32_t rank;
    EagerPending pending;
  };
  // The tree of an odd eager length, or none.
  [[nodiscard]] OddLengthTree* OddTreeOf(std::size_t length) {
    return length < odd_tree_at_.size() && odd_tree_at_[length] != 0
               ? &odd_trees_[odd_tree_at_[length] - 1]
               : nullptr;
  }
  // Whether a run of the length waits in odd_eager_: eager, odd and
  // without a tree.
  [[nodiscard]] bool Listed(std::size_t length) {
    return length >= kEagerLength && length % 2 == 1 &&
           OddTreeOf(length) == nullptr;
  }
  // Where the run of rank stands in odd_eager_, while it is there.
  [[nodiscard]] std::uint32_t& ListedAt(std::uint32_t rank);
  [[nodiscard]] EagerPending& PendingOf(std::uint32_t rank) {
    return odd_eager_[ListedAt(rank)].pending;
  }
  // The sort's reorders for every odd eager run but that of rank, which is
  // caught up because it is about to grow.
  void ReorderEagerRuns(std::uint32_t rank);
  // Carries out what pending owes the run of rank; its members then stand
  // in its order. Costs one pass over the run whatever the counts (a run
  // of kKeptCycles or more: one for each reorder it names), and the cycles
  // of ReorderRunBehind for a count of two or more.
  void CatchUp(std::uint32_t rank, EagerPending& pending);
  // The table of ReorderEqualRun or of ReorderRunBehind for a length below
  // kKeptCycles, made on first use.
  [[nodiscard]] const std::vector<std::uint32_t>& KeptTable(std::size_t length,
                                                            bool equal_run);
  // One reorder of a run too long for kept tables.
  void ReorderOnce(std::span<std::uint32_t> run, bool equal_run);
  // ReorderRunBehind count times, as its cycles turned.
  void ReorderBehindTimes(std::span<std::uint32_t> run, std::uint32_t count);
  void CatchUpEagerRuns();
  // The cycles of ReorderRunBehind for a run of length, each as its length
  // and then its places; kept for lengths below kKeptCycles, made anew for
  // longer ones (their lengths change as they grow).
  [[nodiscard]] std::span<const std::uint32_t> BehindCyclesOf(
      std::size_t length);
  static constexpr std::size_t kKeptCycles = 256;

  RunsByRank runs_;
  PendingTree pending_;
  EvenRunTree even_runs_;
  std::vector<OddLengthTree> odd_trees_;
  // By length, 1 + the index of its tree in odd_trees_, or 0.
  std::array<std::uint8_t, OddLengthLane::kLongest + 1> odd_tree_at_{};
  // Made once a wide run exists: without one, no side walk finds anything.
  PairIndex pairs_;
  // What the side walks found, kept across sorts; made with pairs_.
  WalkMemo walk_memo_;
  std::size_t wide_runs_ = 0;
  // The eager runs of odd length, in no particular order.
  std::vector<OddEagerRun> odd_eager_;
  // The ranks with room for an eager run, and, by their number among them,
  // where each stands in odd_eager_ while it is there.
  RankLeaves roomy_;
  std::vector<std::uint32_t> listed_at_;
  // Room for catching up.
  std::vector<std::uint32_t> held_;
  // ReorderRunBehind owed several times, as a table.
  std::vector<std::uint32_t> powered_;
  std::vector<std::vector<std::uint32_t>> behind_cycles_ =
      std::vector<std::vector<std::uint32_t>>(kKeptCycles);
  std::vector<std::uint32_t> long_cycles_;
  // ReorderEqualRun and ReorderRunBehind as tables, for lengths below
  // kKeptCycles.
  std::vector<std::vector<std::uint32_t>> equal_tables_ =
      std::vector<std::vector<std::uint32_t>>(kKeptCycles);
  std::vector<std::vector<std::uint32_t>> behind_tables_ =
      std::vector<std::vector<std::uint32_t>>(kKeptCycles);
  std::vector<std::uint32_t> rotated_ranks_;
  ReplayWork work_;
};

}  // namespace reclist
