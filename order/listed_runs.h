// The listed runs: the eager runs of odd length that no tree covers
// (order/odd_length_lane.h says which lengths get one), each with what the
// sorts since its members last stood in its order still owe it.
//
// At an odd eager length the two reorders a sort gives generate almost
// every permutation of the run, so nothing short names their product; but
// E (ReorderEqualRun) twice is no reorder, so a run is owed: E or not, then
// B (ReorderRunBehind) some number of times, then E or not (never without a
// B before it). A sort adds its E or B to that, and carries the run's owed
// reorders out only where a B follows an odd number of E (or the run is
// rotated, is the sort's own or is read): a sort costs each listed run O(1),
// and a catch-up its length, whatever the counts.
//
// Contract: a run the caller lists (Join) stands in its order then; for
// every listed run, its true order is its members (order/runs_by_rank.h)
// reordered by what it is owed. SortAround brings the run it is around up
// to date, so that it may grow (the caller then removes it, Leave, and lists
// it again at its new length). Costs: SortAround one loop turn a listed run
// (counted, ListedTurns) and the catch-ups it makes; Materialize one pass
// over the run, and the cycles of B for a count of two or more; Join,
// Leave and the ranks' look-ups a binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "order/rank_leaves.h"
#include "order/reorder_cycles.h"
#include "order/reorder_groups.h"
#include "order/replay_work.h"
#include "order/runs_by_rank.h"

namespace reclist {

class ListedRuns {
 public:
  // capacity[rank]: how many records of that rank will be held at most;
  // only ranks with room for an eager run can be listed.
  explicit ListedRuns(std::span<const std::uint32_t> capacity);

  // Lists the run of rank, whose members stand in its order.
  void Join(std::uint32_t rank);
  // Takes the run of rank off the list; it owes nothing (SortAround around
  // it, or Materialize, brought it up to date).
  void Leave(std::uint32_t rank);

  // One more sort with a record appended to the run of rank: brings that
  // run up to date if listed, and gives the listed runs before it E and
  // those after it B, owed.
  void SortAround(std::uint32_t rank, RunsByRank& runs);
  // The run of rank, just listed, is owed this sort's E.
  void OweEqualRun(std::uint32_t rank, RunsByRank& runs);
  // Turns the B that the run of rank, listed and after the sort's run, got
  // from the sort just given into ReorderRunBehindRotated.
  void RotateLastBehind(std::uint32_t rank, RunsByRank& runs);
  // Carries out what the run of rank, listed, is owed.
  void Materialize(std::uint32_t rank, RunsByRank& runs);
  // The same for every listed run.
  void MaterializeAll(RunsByRank& runs);

  // Loop turns, reorders carried out and the records they moved, so far.
  void AddWorkTo(ReplayWork& work) const;

 private:
  // What the run is owed: E if equal_first, then B `behind` times, then E
  // if equal_last.
  struct Owed {
    bool equal_first = false;
    bool equal_last = false;
    std::uint32_t behind = 0;
  };
  struct Listed {
    std::uint32_t rank;
    Owed owed;
  };
  [[nodiscard]] std::uint32_t& IndexOf(std::uint32_t rank) {
    return index_of_[roomy_.Before(rank)];
  }
  void CatchUp(std::span<std::uint32_t> run, Owed& owed);
  // The table of the reorder generator names, for a length below
  // kTabledLength, made on first use.
  [[nodiscard]] std::span<const std::uint32_t> TableOf(std::size_t length,
                                                       Generator generator);
  // One reorder of a run too long to be tabled.
  void ReorderOnce(std::span<std::uint32_t> run, Generator generator);
  // B count times, as its cycles turned.
  void ReorderBehindTimes(std::span<std::uint32_t> run, std::uint32_t count);
  // The cycles of B for a run of length, each as its length and then its
  // places; tabled for lengths below kTabledLength, made anew for longer ones
  // (their lengths change as they grow).
  [[nodiscard]] std::span<const std::uint32_t> BehindCyclesOf(
      std::size_t length);

  // The listed runs, in no particular order.
  std::vector<Listed> listed_;
  // The ranks with room for an eager run, and, by their number among them,
  // where each stands in listed_ while it is there.
  RankLeaves roomy_;
  std::vector<std::uint32_t> index_of_;
  std::vector<std::uint32_t> scratch_;
  // B owed several times, as a table.
  std::vector<std::uint32_t> powered_;
  // E and B as tables and the cycles of B, by length below kTabledLength,
  // made on first use.
  std::vector<std::vector<std::uint32_t>> equal_tables_ =
      std::vector<std::vector<std::uint32_t>>(kTabledLength);
  std::vector<std::vector<std::uint32_t>> behind_tables_ =
      std::vector<std::vector<std::uint32_t>>(kTabledLength);
  std::vector<std::vector<std::uint32_t>> behind_cycles_ =
      std::vector<std::vector<std::uint32_t>>(kTabledLength);
  std::vector<std::uint32_t> long_cycles_;
  std::uint64_t turns_ = 0;
  std::uint64_t reorders_ = 0;
  std::uint64_t records_moved_ = 0;
};

}  // namespace reclist
