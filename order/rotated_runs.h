// The walks that find rotated runs: the runs after an appended record that
// the sort's recursion passes the displaced record through, which get
// ReorderRunBehindRotated instead of ReorderRunBehind (order/run_reorders.h).
//
// Contract: RotatedRunWalk(runs, pairs, turns).Find(rank, ranks), on the
// list as runs before a record of rank is appended (runs, and pairs built
// on them), appends to ranks the rank of every rotated run, once each, and
// adds the walks' loop turns to turns. Cost: one turn per level of the
// recursion the walks follow, each a RunAt or a few counted ranks (log n),
// and the side walks only where the pruning rule below lets them go on.
// Given a WalkMemo, a side walk's turn that an earlier walk on the same runs
// went through, with the same lengths below it, takes what that one found
// (order/walk_memo.h says why that is exact), and every turn walked is
// remembered.
//
// --- Following the displaced record down the sort's recursion --------------
//
// Each pass of the list's quicksort partitions a range [low, high] around
// the record in its middle, the pivot: i moves up from low past the records
// that go before the pivot, j down from high past those that go after it,
// and where both stop and i <= j the two records swap, i steps up and j
// down. The pass ends once i > j; [low, j] and [i, high] are then sorted
// apart. The walks follow ranges that are in order but for one record, the
// displaced record d, at the slot c: the records after the slot go after
// every other in the range, and the records before it are in order, but for
// the rest of a split run at the range's start (a side walk's partial
// part), which is of d's rank. On the whole list the new record is the
// displaced one, at the end. The pivot's records in the range are
// [first, last], k of them; four cases follow.
//
// 1. d goes after the pivot (or the pivot lies after the slot): i stops at
//    first, j at last, and the swaps reverse the run, i and j meeting in
//    its middle, where the middle record of an odd run stays. Each part
//    keeps k / 2 of the run: the part before ends at first + k / 2 - 1 and
//    the part after starts at last - k / 2 + 1 (SplitByReversal).
// 2. d goes before the pivot or with it, and lies after the run: i stops at
//    first, j at the slot, and the first swap puts d at first and the run's
//    first record at the slot. The run's other k - 1 records,
//    [first + 1, last], are then reversed as in 1: the part before ends at
//    first + (k - 1) / 2, with d in place at its start, so that it goes on
//    as a range with the slot at first; the part after starts at
//    last - (k - 1) / 2 + 1 and keeps (k - 1) / 2 of the run as its partial
//    part, with the run's first record displaced at the slot in its turn: a
//    side walk (SplitBySwapOut, WalkAfterSwapOut).
// 3. The pivot is d itself: i stops at t, the first record that does not
//    go before it, j at the slot, and their swap puts d in place at t and
//    t's record at the slot. If t's run is of d's rank, that is case 2 over
//    t's run. Otherwise every record after t goes after the pivot, so j
//    comes down to t: [low, t] is in order, and [t + 1, high] starts with
//    the k - 1 other records of t's run, as its partial part, and has t's
//    first record displaced at the slot. That run is a rotated one: its
//    first record is passed on to where the rest of the recursion puts it.
// 4. The pivot lies after the slot: the records after it are the rest of
//    one run, after every other record of the range, so case 1 over
//    [slot + 1, high]: the part before ends at slot + (high - slot) / 2,
//    and the part after holds that run's records alone.
//
// --- Where a side walk can still find one: the pruning rule ----------------
//
// Write l and r for a side walk's range, c for its slot, A for the start of
// its whole runs (l plus the partial part) and T = r - c for how far the
// range reaches past the slot; for a run Q, h(Q) = (|Q| - 1) / 2.
//
// (i)  At every slot c, which starts a run Qc, T <= h(Qc). A walk's slot is
//      set only by case 2, to the start of the pivot's run Q, with the part
//      before ending at first + (k - 1) / 2: T = h(Q) there. Case 4 then
//      halves T, case 3 leaves it, and the part after a case 2 keeps its
//      walk's slot and end.
// (ii) A rotated run is found only by case 3 with no partial part, at
//      middle = (l + r) / 2 = c. With r = c + T, that is c - l = T or
//      T - 1, so the run R at l, whole, of 2 or more (it has a record left
//      after its first), lies within [c - T, c - 1]: 2 <= |R| <= T.
// (iii) Below a turn, every slot is either c itself, with T only smaller
//      and A only later, so that R lies within [max(A, c - T), c - 1] now;
//      or, by (i) and (ii), the start of a pivot run Q whole within
//      [A, c - 1] with R within the h(Q) positions just before Q and
//      2 <= |R| <= h(Q), so |Q| >= 5.
//
// So a side walk goes on only while either
// (a) a pair (order/pair_index.h: a run of 2 or more within the reach
//     (|Q| - 1) / 2 of a run Q of kWideLength = 5 or more) lies among its
//     whole runs, the ranks [first_whole_rank, slot.rank); or
// (b) T >= 2 and a run of 2 or more lies wholly within [max(A, c - T),
//     c - 1]: the last run of 2 or more before the slot does if any does.
// That is MayHoldRotated; it is exact, since (iii) shows no turn it stops
// could find a rotated run below it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "order/pair_index.h"
#include "order/runs_by_rank.h"
#include "order/walk_memo.h"

namespace reclist {

class RotatedRunWalk {
 public:
  // memo, when given, is what earlier walks on the same runs found; the
  // walk reads it and adds to it.
  RotatedRunWalk(const RunsByRank& runs, const PairIndex& pairs,
                 std::uint64_t& turns, WalkMemo* memo = nullptr)
      : runs_(runs), pairs_(pairs), turns_(turns), memo_(memo) {}

  // The main walk, down the new record's path. Pre: runs as before the
  // record of rank is appended; pairs built on them when a run of
  // kWideLength or more is held (without one, nothing is found). Post: every
  // rotated run's rank is in ranks, once. One turn per level of the path,
  // each a RunAt or a PositionOf (log n), and the side walks it starts.
  void Find(std::uint32_t rank, std::vector<std::uint32_t>& ranks);

 private:
  // The displaced record's place in a range of the recursion, and the rank
  // of the run whose first record held that place before.
  struct Slot {
    Position at;
    std::uint32_t rank;
  };
  // A side walk's place in the recursion. Invariant at every turn, with
  // A = range.first + partial_length:
  //   list[range.first, A)     the rest of a split run, of d's rank;
  //   list[A, slot.at)         the whole runs of ranks
  //                            [first_whole_rank, slot.rank), in order,
  //                            each after d;
  //   list[slot.at]            d;
  //   list(slot.at, range.last] records after every other of the range;
  //   range.last - slot.at <= h(run of slot.rank), by (i) above.
  struct Walk {
    PositionRange range;
    Slot slot;
    Position partial_length;
    std::uint32_t first_whole_rank;
    // The first pair from first_whole_rank on, once looked up.
    std::optional<PairAhead> pair_ahead{};
  };
  // Where one partition pass splits its range: the part before the pivot
  // ends at before_last, the part after it starts at after_first.
  struct Split {
    Position before_last;
    Position after_first;
  };
  // Case 1 over equal, the pivot's records in the range. Pre: equal is
  // not empty. Post: the parts' bounds, each keeping Length() / 2 of it.
  // O(1).
  [[nodiscard]] static Split SplitByReversal(PositionRange equal) {
    const Position kept = equal.Length() / 2;
    return Split{equal.first + kept - 1, equal.last - kept + 1};
  }
  // Case 2 over equal: its first record swapped out, the rest reversed.
  // Pre: equal holds two records or more. Post: case 1's bounds over
  // [first + 1, last]. O(1).
  [[nodiscard]] static Split SplitBySwapOut(PositionRange equal) {
    return SplitByReversal({equal.first + 1, equal.last});
  }
  // The walk of the part after a pivot's run that case 2 split. Pre: pivot
  // is whole, before slot. Post: a walk whose invariant holds, its partial
  // part the (k - 1) / 2 records of the pivot's run it keeps, its slot and
  // end the splitting walk's. O(1).
  [[nodiscard]] static Walk WalkAfterSwapOut(const PlacedRun& pivot,
                                             Position range_last, Slot slot);
  // The part of the run at position within range. Pre: position lies in
  // range, before the end of the list. Post: that run's rank, its bounds
  // cut to range. A RunAt.
  [[nodiscard]] PlacedRun RunWithin(Position position,
                                    PositionRange range) const;
  // The run at position among a walk's whole runs. Pre: position lies in
  // [A, slot.at). Post: the whole run there. A RunAt, or a count through
  // at most 32 ranks.
  [[nodiscard]] PlacedRun WholeRunAt(Position position, const Walk& walk) const;
  // Pre: walk's invariant holds. Post: every rotated run below it is in
  // ranks. One turn per level of the recursion it goes down.
  // Takes what the memo holds for a turn, where it holds it; remembers what
  // each turn it walked found.
  void SideWalk(Walk walk, std::vector<std::uint32_t>& ranks);
  // Whether a rotated run may lie below walk's turn: rule (a) or (b) above.
  // Two RankSet searches and a PositionOf at most; keeps the pair it looked
  // up in walk for the turns after it.
  [[nodiscard]] bool MayHoldRotated(Walk& walk) const;

  const RunsByRank& runs_;
  const PairIndex& pairs_;
  std::uint64_t& turns_;
  WalkMemo* memo_;
};

inline RotatedRunWalk::Walk RotatedRunWalk::WalkAfterSwapOut(
    const PlacedRun& pivot, Position range_last, Slot slot) {
  const Split split = SplitBySwapOut(pivot.positions);
  return Walk{.range = {split.after_first, range_last},
              .slot = slot,
              .partial_length = pivot.positions.last - split.after_first + 1,
              .first_whole_rank = pivot.rank + 1};
}

inline PlacedRun RotatedRunWalk::RunWithin(Position position,
                                           PositionRange range) const {
  PlacedRun run = runs_.RunAt(position);
  run.positions.first = std::max(run.positions.first, range.first);
  run.positions.last = std::min(run.positions.last, range.last);
  return run;
}

inline PlacedRun RotatedRunWalk::WholeRunAt(Position position,
                                            const Walk& walk) const {
  return runs_.RunAmong(position, walk.first_whole_rank,
                        walk.range.first + walk.partial_length, walk.slot.rank,
                        walk.slot.at);
}

inline bool RotatedRunWalk::MayHoldRotated(Walk& walk) const {
  if (walk.first_whole_rank >= walk.slot.rank) return false;
  // (a): the first pair from the first whole run on; the one looked up
  // before stays the first while its partner is not passed.
  if (!walk.pair_ahead || walk.pair_ahead->partner < walk.first_whole_rank)
    walk.pair_ahead = pairs_.FirstPairFrom(walk.first_whole_rank);
  if (walk.pair_ahead->wide_run < walk.slot.rank) return true;
  // (b): a rotated run found at this slot has 2 or more records, within
  // the T positions before it.
  const Position beyond = walk.range.last - walk.slot.at;
  if (beyond < 2) return false;
  const Position whole_start = walk.range.first + walk.partial_length;
  const Position window = std::max(whole_start, walk.slot.at - beyond);
  const std::uint32_t last = pairs_.LastRunOfTwoBefore(walk.slot.rank);
  return last != kNoRank && last >= walk.first_whole_rank &&
         static_cast<Position>(runs_.PositionOf(last)) >= window;
}

inline void RotatedRunWalk::Find(std::uint32_t rank,
                                 std::vector<std::uint32_t>& ranks) {
  // The whole list with the new record at its end, past every run.
  // Invariant at every turn: list[range.first, slot.at) in order;
  // list[slot.at] is the new record (d); list(slot.at, range.last] the rest
  // of the run of slot.rank, after every other record of the range.
  PositionRange range{0, static_cast<Position>(runs_.Records())};
  Slot slot{range.last, runs_.RankCount()};
  while (range.first < range.last) {
    ++turns_;
    const Position middle = (range.first + range.last) / 2;
    if (middle < slot.at) {
      const PlacedRun pivot = RunWithin(middle, {range.first, slot.at - 1});
      if (rank > pivot.rank) {  // Case 1.
        range.first = SplitByReversal(pivot.positions).after_first;
        continue;
      }
      // Case 2: the new record goes on in the part before.
      SideWalk(WalkAfterSwapOut(pivot, range.last, slot), ranks);
      if (rank == pivot.rank) return;
      range.last = SplitBySwapOut(pivot.positions).before_last;
      slot = Slot{pivot.positions.first, pivot.rank};
    } else if (middle == slot.at) {
      // Case 3.
      const Position t = std::max<Position>(
          range.first, static_cast<Position>(runs_.PositionOf(rank)));
      if (t >= slot.at) return;
      const PlacedRun run = RunWithin(t, {range.first, slot.at - 1});
      if (run.rank == rank) {
        SideWalk(WalkAfterSwapOut(run, range.last, slot), ranks);
        return;
      }
      const Position rest = run.positions.Length() - 1;
      if (rest >= 1) ranks.push_back(run.rank);
      SideWalk(Walk{.range = {t + 1, range.last},
                    .slot = slot,
                    .partial_length = rest,
                    .first_whole_rank = run.rank + 1},
               ranks);
      return;
    } else {  // Case 4.
      range.last = SplitByReversal({slot.at + 1, range.last}).before_last;
    }
  }
}

inline void RotatedRunWalk::SideWalk(Walk walk,
                                     std::vector<std::uint32_t>& ranks) {
  const std::size_t open_from = memo_ == nullptr ? 0 : memo_->OpenTurns();
  while (walk.range.first < walk.range.last) {
    ++turns_;
    // The memo's entry is loaded while the pruning rule is worked out.
    std::optional<WalkMemo::Key> key;
    if (memo_ != nullptr) {
      const Position whole_start = walk.range.first + walk.partial_length;
      key = WalkMemo::KeyOf(walk.first_whole_rank, walk.slot.rank,
                            walk.slot.at - whole_start, walk.partial_length,
                            walk.range.last - walk.slot.at);
      if (key) memo_->Prefetch(*key);
    }
    if (!MayHoldRotated(walk)) break;
    if (key) {
      if (memo_->Recall(*key, ranks)) break;
      memo_->Open(*key, ranks.size());
    }
    const Position middle = (walk.range.first + walk.range.last) / 2;
    const Position partial_last = walk.range.first + walk.partial_length - 1;
    if (walk.partial_length > 0 &&
        (middle <= partial_last || middle == walk.slot.at)) {
      // Case 2 over the partial part, whose records and d are of one rank:
      // the part before is in order.
      const Split split = SplitBySwapOut({walk.range.first, partial_last});
      walk.range.first = split.after_first;
      walk.partial_length = partial_last - split.after_first + 1;
      continue;
    }
    if (middle < walk.slot.at) {
      // Case 2 over a whole run, going on in both parts. Between the partial
      // part and the slot lie whole runs only.
      const PlacedRun pivot = WholeRunAt(middle, walk);
      const Split split = SplitBySwapOut(pivot.positions);
      if (walk.range.first < split.before_last) {
        SideWalk(Walk{.range = {walk.range.first, split.before_last},
                      .slot = {pivot.positions.first, pivot.rank},
                      .partial_length = walk.partial_length,
                      .first_whole_rank = walk.first_whole_rank,
                      .pair_ahead = walk.pair_ahead},
                 ranks);
      }
      const std::optional<PairAhead> pair_ahead = walk.pair_ahead;
      walk = WalkAfterSwapOut(pivot, walk.range.last, walk.slot);
      walk.pair_ahead = pair_ahead;
    } else if (middle == walk.slot.at) {
      // Case 3 with no partial part: t is the range's first record.
      if (walk.slot.at <= walk.range.first) break;
      const PlacedRun run = runs_.RunAt(walk.range.first);
      const Position rest = run.positions.Length() - 1;
      if (rest >= 1) ranks.push_back(run.rank);
      walk.range.first += 1;
      walk.partial_length = rest;
      walk.first_whole_rank = run.rank + 1;
    } else {  // Case 4.
      walk.range.last =
          SplitByReversal({walk.slot.at + 1, walk.range.last}).before_last;
    }
  }
  if (memo_ != nullptr) memo_->RememberOpenTurns(open_from, ranks);
}

}  // namespace reclist
