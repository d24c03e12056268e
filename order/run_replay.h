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
// - the forms of what a run still owes (order/owed_reorders.h), one for
//   each run length: PendingTree for runs shorter than kEagerLength,
//   EvenRunTree for the even eager runs, an OddLengthTree for each odd
//   eager length that many runs of the list can have at once, and
//   ListedRuns for the other odd eager runs. FormOf says which covers a
//   length; RunReplay otherwise only calls the forms;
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
#include "order/listed_runs.h"
#include "order/odd_length_lane.h"
#include "order/owed_reorders.h"
#include "order/pair_index.h"
#include "order/pending_tree.h"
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
  // Which odd eager lengths get a tree of their own: those where it pays,
  // or (for the tests) every length one can.
  enum class OddTrees { kWherePaying, kForEveryLength };
  // rank_count ranks; capacity[rank]: how many records of that rank will be
  // held at most. Ranks rise in list order and are equal exactly for
  // records that compare equal.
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
    ForEachForm(
        [this](OwedReorders auto& form) { form.MaterializeAll(runs_); });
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

  // The forms of owed reorders, by the run lengths they cover.
  enum class Form { kShort, kEvenEager, kOddTree, kListed };
  [[nodiscard]] Form FormOf(std::size_t length) const {
    if (length < kEagerLength) return Form::kShort;
    if (IsEvenEager(length)) return Form::kEvenEager;
    if (length < odd_tree_at_.size() && odd_tree_at_[length] != 0)
      return Form::kOddTree;
    return Form::kListed;
  }
  // Calls call with the form that covers runs of length.
  template <typename Call>
  void WithFormOf(std::size_t length, Call call) {
    switch (FormOf(length)) {
      case Form::kShort:
        call(pending_);
        return;
      case Form::kEvenEager:
        call(even_runs_);
        return;
      case Form::kOddTree:
        call(odd_trees_[odd_tree_at_[length] - 1]);
        return;
      case Form::kListed:
        call(listed_);
        return;
    }
  }
  // Calls call with every form.
  template <typename Call>
  void ForEachForm(Call call) {
    call(pending_);
    call(even_runs_);
    for (OddLengthTree& tree : odd_trees_) call(tree);
    call(listed_);
  }
  template <typename Call>
  void ForEachForm(Call call) const {
    call(pending_);
    call(even_runs_);
    for (const OddLengthTree& tree : odd_trees_) call(tree);
    call(listed_);
  }

  RunsByRank runs_;
  PendingTree pending_;
  EvenRunTree even_runs_;
  std::vector<OddLengthTree> odd_trees_;
  // By length, 1 + the index of its tree in odd_trees_, or 0.
  std::array<std::uint8_t, OddLengthLane::kLongest + 1> odd_tree_at_{};
  // Made once a wide run exists: without one, no side walk finds anything.
  PairIndex pairs_;
  // What the side walks found, remembered across sorts; made with pairs_.
  WalkMemo walk_memo_;
  std::size_t wide_runs_ = 0;
  ListedRuns listed_;
  std::vector<std::uint32_t> rotated_ranks_;
  ReplayWork work_;
};

}  // namespace reclist
