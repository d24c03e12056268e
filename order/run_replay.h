// Sorting a list after every record, without running the sort.
//
// The list is in order after every sort, so sorting it again with one new
// record appended changes nothing but the order inside each run of records
// that compare equal. How each run is reordered depends only on the run's
// length and on where it stands against the new record:
// - runs that go before the new record are reordered by ReorderEqualRun;
// - the run the new record joins becomes ReorderEqualRun of the run with the
//   new record appended;
// - runs that go after it are reordered by ReorderRunBehind, except a few that
//   the sort's recursion passes the displaced record through, which are
//   reordered by ReorderRunBehindRotated. Those few are found by following the
//   displaced record down the recursion; the walks beside its path go on
//   only where the runs around them show that one can still be found.
// RunReplay keeps the list as runs by rank, with the reorders of short runs
// pending in a tree over the ranks, so that one record costs a few walks down
// that tree instead of a whole sort. The tests check every step against the
// sort itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "order/rank_set.h"
#include "order/run_reorders.h"

namespace reclist {

// An ordered list of records held as runs of equal records, one run per
// rank, that records are appended to one by one, each followed by a sort of
// the whole list.
class RunReplay {
 public:
  // ranks: the rank of every record that will ever be held, ranks rising
  // in list order and equal exactly for records that compare equal; rank_count
  // bounds them. capacity[rank]: how many records of that rank will be held
  // at most.
  RunReplay(std::uint32_t rank_count, std::span<const std::uint32_t> capacity);

  // Puts a record at the end of its run without sorting; for filling the
  // list with records that are already in order.
  void Place(std::uint32_t rank, std::uint32_t id);
  // The records held with this rank, in no particular order.
  [[nodiscard]] std::span<const std::uint32_t> RunMembers(
      std::uint32_t rank) const;
  // Appends the record at the end of the list and sorts the whole list.
  void AppendAndSort(std::uint32_t rank, std::uint32_t id);
  // Appends the records to out in list order.
  template <typename Out>
  void WriteOrderTo(Out& out) {
    MaterializeAll();
    for (std::uint32_t rank = 0; rank < rank_count_; ++rank) {
      for (const std::uint32_t id : Members(rank)) out.push_back(id);
    }
  }
  [[nodiscard]] std::size_t Size() const { return size_; }

  // A run short enough is not reordered on every sort: the sorts' reorders
  // wait for it in the pending tree, which holds them as elements of the
  // group that ReorderEqualRun and ReorderRunBehind generate for the run's
  // length (kGroupSizes). For lengths 2 to 8 the groups have 2, 6, 8, 60, 18,
  // 12 and 8 elements and at 10 it has 50: each is numbered in a byte, with
  // its table of products at most kMaxGroup square (run_replay.cpp). At 9 it
  // has 181,440 elements (half of 9!), too many to number in a byte: runs of
  // kPackedLength are pending as the reorder itself, packed. A run of one
  // needs no reorder, so the eight indexed lengths 2 to 8 and 10 fill the
  // eight bytes of a node's Pending, one word for PushDown to test; runs of
  // kEagerLength and more, which would need a ninth, are reordered at once,
  // on every sort.
  static constexpr std::size_t kEagerLength = 11;
  static constexpr std::size_t kPackedLength = 9;
  // The number of elements of each length's group, by length; the sizes
  // the pending tree is built for, checked when run_replay.cpp is compiled
  // (except 9's, too large to count there; the tests count it).
  static constexpr std::array<std::uint32_t, kEagerLength> kGroupSizes = {
      1, 1, 2, 6, 8, 60, 18, 12, 8, 181'440, 50};

 private:
  // A place in the list, counted from 0. Signed: the walks reckon places
  // back from a slot, which may fall below 0.
  using Position = std::ptrdiff_t;
  // The positions [first, last] of the list, both counted.
  struct PositionRange {
    Position first;
    Position last;
    [[nodiscard]] Position Length() const { return last - first + 1; }
  };
  // A run of the list, or its part within a range: the positions and the
  // rank.
  struct Run {
    PositionRange positions;
    std::uint32_t rank;
  };
  // Pending reorders of one node: for each run length below kEagerLength
  // but kPackedLength, the element of the group of reorders that runs of
  // that length below the node still have to receive, at IndexSlot(length);
  // 0 is none. Those of kPackedLength are apart, in packed_.
  using Pending = std::array<std::uint8_t, 8>;

  [[nodiscard]] std::span<std::uint32_t> Members(std::uint32_t rank);
  [[nodiscard]] Run RunAt(Position position) const;
  // The whole run of rank, which starts at start.
  [[nodiscard]] Run RunFrom(std::uint32_t rank, Position start) const;
  [[nodiscard]] std::size_t PositionOfRank(std::uint32_t rank) const;
  void CountLength(std::uint32_t rank, std::size_t old_length,
                   std::size_t new_length);

  // What decides whether a side walk can still find a rotated run below it.
  // A pair is a run of 2 or more that lies wholly within the (length - 1) / 2
  // positions just before a run of 5 or more: only below such a pair, or next
  // to the walk's slot, can a rotated run be found. Of the runs before a long
  // run, the nearest run of 2 or more makes a pair with it if any does: its
  // partner. So a long run has one partner at most, and a run of 2 or more is
  // the partner of one long run at most, the next run of 2 or more after it.
  void BuildPairs();
  // Brings the rank's partner up to date after a run grew.
  void UpdatePartner(std::uint32_t rank);
  // The first pair whose partner is a given rank or later. Pairs do not
  // overlap but at their ends, so they lie in the order of their partners,
  // and the whole runs from that rank to another hold a pair exactly when
  // they hold this one. It stays the first for every later rank up to its
  // partner, so a walk keeps it for its parts.
  struct PairAhead {
    static constexpr std::uint32_t kNone =
        std::numeric_limits<std::uint32_t>::max();
    bool known = false;
    std::uint32_t partner = kNone;
    std::uint32_t long_run = kNone;
  };
  [[nodiscard]] PairAhead FirstPairFrom(std::uint32_t rank) const;

  // The displaced record's place in a range of the sort's recursion, and
  // the rank of the run that held that place before.
  struct Slot {
    Position at;
    std::uint32_t rank;
  };
  // A side walk's place in the sort's recursion: its range, the displaced
  // record's slot, the first partial_length positions of the range still
  // held by the rest of a split run (none when 0), and the rank of the first
  // whole run after that part.
  struct Walk {
    PositionRange range;
    Slot slot;
    Position partial_length;
    std::uint32_t first;
    PairAhead pair{};
  };
  // Where one partition pass splits its range: the part before the pivot
  // ends at before_last, the part after it starts at after_first.
  struct Split {
    Position before_last;
    Position after_first;
  };
  [[nodiscard]] static Split SplitByReversal(PositionRange equal);
  [[nodiscard]] static Split SplitBySwapOut(PositionRange equal);
  // The run at position among the whole runs of a walk.
  [[nodiscard]] Run WholeRunAt(Position position, const Walk& walk) const;
  // The part of the run at position within range.
  [[nodiscard]] Run RunWithin(Position position, PositionRange range) const;
  // The walk of the part after a pivot's run that a pass split by swapping
  // out its first record.
  [[nodiscard]] static Walk WalkAfterSwapOut(const Run& pivot,
                                             Position range_last, Slot slot);
  // Finds the runs after the new record that the sort's recursion passes the
  // displaced record through, on the layout before the new record.
  void FindRotatedRuns(std::uint32_t rank, std::vector<std::uint32_t>& ranks);
  void SideWalk(Walk walk, std::vector<std::uint32_t>& ranks);
  [[nodiscard]] bool MayHoldRotated(Walk& walk) const;

  enum class TagAround { kNo, kYes };
  // Carries out the reorders pending for the run. With kYes, also gives
  // every run before it and after it the reorders of one more sort.
  void Materialize(std::uint32_t rank, TagAround tag);
  void MaterializeAll();
  void ApplyLeaf(std::uint32_t rank);
  void PushDown(std::size_t node);
  // The reorder that one more sort gives a run before the new record, and
  // one after it.
  enum class Reorder : std::uint8_t { kEqualRun, kRunBehind };
  void TagNode(std::size_t node, Reorder reorder);

  std::uint32_t rank_count_;
  std::size_t size_ = 0;
  std::vector<std::uint32_t> slots_;
  // Record numbers are 32 bits, so counts of records are too.
  std::vector<std::uint32_t> offset_;
  std::vector<std::uint32_t> length_;
  // A Fenwick tree: the run lengths of each block of kRanksPerBlock ranks,
  // for a power of two of blocks (those past the last empty); top_bit_ is
  // half that power. Small blocks keep the count within a block short, as
  // the walks find most runs through the tree.
  static constexpr std::size_t kRanksPerBlock = 8;
  std::vector<std::uint32_t> length_sums_;
  std::uint32_t top_bit_ = 0;
  // Runs of 5 or more: without one, no side walk finds anything.
  std::size_t long_runs_ = 0;
  // Made once a run of 5 or more exists, kept up to date from then on: the
  // runs of 2 or more; the partners; for each long run its partner's rank
  // plus one, 0 if it has none; and for each partner its long run. A record
  // appended moves every position after it, but changes the distance to a
  // partner only for its own run and the next run of 2 or more.
  RankSet runs_of_two_{0};
  RankSet partners_{0};
  std::vector<std::uint32_t> partner_of_;
  std::vector<std::uint32_t> partnered_;
  // The pending tree, a heap over [0, leaves_).
  std::uint32_t leaves_ = 1;
  std::vector<Pending> pending_;
  // Pending reorders of runs of kPackedLength, one per node of the pending
  // tree, packed four bits an element, XOR the packed identity (so 0 is
  // none); made once a run has that length.
  std::vector<std::uint64_t> packed_;
  // The longest run length below kEagerLength that any run has had. Only
  // lengths up to it have anything pending: a run that grows is brought up
  // to date first, and from then on its new length is kept.
  std::size_t longest_short_ = 1;
  // Ranks of runs of kEagerLength or more.
  std::vector<std::uint32_t> eager_;
  std::vector<std::uint32_t> rotated_ranks_;
  std::vector<std::uint32_t> scratch_;
};

}  // namespace reclist
