#include "order/run_replay.h"

#include <algorithm>

#include "order/reorder_cycles.h"
#include "order/rotated_runs.h"
#include "order/run_reorders.h"

namespace reclist {

RunReplay::RunReplay(std::uint32_t rank_count,
                     std::span<const std::uint32_t> capacity,
                     OddTrees odd_trees)
    : runs_(rank_count, capacity),
      pending_(capacity),
      even_runs_(MakeEvenRunTree(capacity)),
      roomy_(capacity, kEagerLength),
      listed_at_(roomy_.Count()) {
  std::vector<std::size_t> odd_lengths;
  if (odd_trees == OddTrees::kWherePaying) {
    odd_lengths = OddLengthsWorthATree(capacity);
  } else {
    const std::uint32_t longest =
        capacity.empty() ? 0
                         : *std::max_element(capacity.begin(), capacity.end());
    for (std::size_t length = kEagerLength;
         length <= std::min<std::size_t>(longest, OddLengthLane::kLongest);
         length += 2)
      odd_lengths.push_back(length);
  }
  for (const std::size_t length : odd_lengths) {
    odd_trees_.emplace_back(capacity, static_cast<std::uint32_t>(length),
                            OddLengthLane(length));
    odd_tree_at_[length] = static_cast<std::uint8_t>(odd_trees_.size());
  }
}

std::uint32_t& RunReplay::ListedAt(std::uint32_t rank) {
  return listed_at_[roomy_.Before(rank)];
}

void RunReplay::Place(std::uint32_t rank, std::uint32_t id) { Grow(rank, id); }

void RunReplay::Grow(std::uint32_t rank, std::uint32_t id) {
  const std::size_t old_length = runs_.Length(rank);
  runs_.Append(rank, id);
  const std::size_t length = old_length + 1;
  pending_.NoteLength(length);
  if (length == kWideLength) ++wide_runs_;
  // An eager run is kept by a tree, or in odd_eager_ while its length is
  // odd and has none; either has caught it up before it grows.
  if (Listed(old_length)) {
    std::uint32_t& listed_at = ListedAt(rank);
    const OddEagerRun moved = odd_eager_.back();
    odd_eager_[listed_at] = moved;
    ListedAt(moved.rank) = listed_at;
    odd_eager_.pop_back();
  }
  if (Listed(length)) {
    ListedAt(rank) = static_cast<std::uint32_t>(odd_eager_.size());
    odd_eager_.push_back(OddEagerRun{rank, EagerPending{}});
  }
  pairs_.Grew(rank, old_length, runs_);
}

void RunReplay::AppendAndSort(std::uint32_t rank, std::uint32_t id) {
  ++work_.appends;
  if (runs_.Records() > 0) {
    rotated_ranks_.clear();
    if (wide_runs_ > 0) {
      if (!pairs_.Built()) {
        pairs_.Build(runs_);
        walk_memo_ = WalkMemo(WalkMemo::IndexBitsFor(runs_.RankCount()));
      }
      RotatedRunWalk(runs_, pairs_, work_.walk_turns, &walk_memo_)
          .Find(rank, rotated_ranks_);
    }
    // The sort's reorders for every run before and after this one; the run
    // itself is brought up to date before the record joins it.
    pending_.SortAround(rank, runs_);
    even_runs_.SortAround(rank, runs_);
    for (OddLengthTree& tree : odd_trees_) tree.SortAround(rank, runs_);
    ReorderEagerRuns(rank);
    for (const std::uint32_t rotated : rotated_ranks_) {
      const std::size_t length = runs_.Length(rotated);
      if (length < kEagerLength) {
        pending_.RotateLastBehind(rotated, runs_);
      } else if (IsEvenEager(length)) {
        even_runs_.RotateLastBehind(rotated, runs_);
      } else if (OddLengthTree* tree = OddTreeOf(length)) {
        tree->RotateLastBehind(rotated, runs_);
      }
    }
  }
  Grow(rank, id);
  const std::size_t length = runs_.Length(rank);
  if (length >= kEagerLength) {
    // Caught up before it grew, so its members stood in its order: the
    // sort's ReorderEqualRun of the grown run waits like any other, and
    // cancels against the next one it is owed.
    if (IsEvenEager(length)) {
      even_runs_.OweEqualRun(rank);
    } else if (OddLengthTree* tree = OddTreeOf(length)) {
      tree->OweEqualRun(rank);
    } else {
      PendingOf(rank) = EagerPending{.equal_first = true};
    }
    return;
  }
  ++work_.reorders;
  work_.records_moved += runs_.Length(rank);
  ReorderEqualRun(runs_.Members(rank));
}

void RunReplay::ReorderEagerRuns(std::uint32_t rank) {
  // The rotated ones first, so that the pass over all of them needs no
  // search: it skips those marked.
  for (const std::uint32_t rotated : rotated_ranks_) {
    const std::size_t length = runs_.Length(rotated);
    if (!Listed(length)) continue;
    EagerPending& pending = PendingOf(rotated);
    CatchUp(rotated, pending);
    const std::span<std::uint32_t> run = runs_.Members(rotated);
    ++work_.reorders;
    work_.records_moved += run.size();
    ReorderRunBehindRotated(run);
    pending.rotated = true;
  }
  work_.listed_turns += odd_eager_.size();
  for (OddEagerRun& odd : odd_eager_) {
    const std::uint32_t eager = odd.rank;
    EagerPending& pending = odd.pending;
    if (eager == rank) {
      CatchUp(eager, pending);
      continue;
    }
    if (pending.rotated) {
      pending.rotated = false;
      continue;
    }
    if (eager < rank) {
      if (pending.behind == 0) {
        pending.equal_first = !pending.equal_first;
      } else {
        pending.equal_last = !pending.equal_last;
      }
    } else {
      if (pending.equal_last) CatchUp(eager, pending);
      ++pending.behind;
    }
  }
}

void RunReplay::CatchUp(std::uint32_t rank, EagerPending& pending) {
  const EagerPending owed = pending;
  pending = EagerPending{.rotated = owed.rotated};
  if (!owed.equal_first && owed.behind == 0) return;
  const std::span<std::uint32_t> run = runs_.Members(rank);
  if (run.size() >= kKeptCycles) {
    if (owed.equal_first) ReorderOnce(run, true);
    if (owed.behind == 1) {
      ReorderOnce(run, false);
    } else if (owed.behind > 1) {
      ReorderBehindTimes(run, owed.behind);
    }
    if (owed.equal_last) ReorderOnce(run, true);
    return;
  }
  // All of it as one pass over the run: the place j takes what stood at
  // equal[behind[equal[j]]], each table there only if owed, the last
  // reorder's innermost.
  const std::vector<std::uint32_t>& equal = KeptTable(run.size(), true);
  std::span<const std::uint32_t> behind;
  if (owed.behind == 1) {
    behind = KeptTable(run.size(), false);
  } else if (owed.behind > 1) {
    powered_.resize(run.size());
    TurnedTable(BehindCyclesOf(run.size()), owed.behind, powered_);
    behind = powered_;
  }
  ++work_.reorders;
  work_.records_moved += run.size();
  held_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) {
    std::size_t from = j;
    if (owed.equal_last) from = equal[from];
    if (!behind.empty()) from = behind[from];
    if (owed.equal_first) from = equal[from];
    run[j] = held_[from];
  }
}

const std::vector<std::uint32_t>& RunReplay::KeptTable(std::size_t length,
                                                       bool equal_run) {
  std::vector<std::uint32_t>& table =
      (equal_run ? equal_tables_ : behind_tables_)[length];
  if (table.empty()) {
    table = equal_run ? TableOfReorder(length, ReorderEqualRun)
                      : TableOfReorder(length, ReorderRunBehind);
  }
  return table;
}

void RunReplay::ReorderOnce(std::span<std::uint32_t> run, bool equal_run) {
  ++work_.reorders;
  work_.records_moved += run.size();
  if (equal_run) {
    ReorderEqualRun(run);
  } else {
    ReorderRunBehind(run);
  }
}

void RunReplay::ReorderBehindTimes(std::span<std::uint32_t> run,
                                   std::uint32_t count) {
  ++work_.reorders;
  work_.records_moved += run.size();
  TurnCycles(BehindCyclesOf(run.size()), count, run, held_);
}

std::span<const std::uint32_t> RunReplay::BehindCyclesOf(std::size_t length) {
  if (length >= kKeptCycles) {
    long_cycles_ = CyclesOf(TableOfReorder(length, ReorderRunBehind));
    return long_cycles_;
  }
  std::vector<std::uint32_t>& cycles = behind_cycles_[length];
  if (cycles.empty()) cycles = CyclesOf(KeptTable(length, false));
  return cycles;
}

void RunReplay::CatchUpEagerRuns() {
  for (OddEagerRun& odd : odd_eager_) CatchUp(odd.rank, odd.pending);
}

ReplayWork RunReplay::Work() const {
  ReplayWork work = work_;
  work.walk_turns_recalled = walk_memo_.Recalled();
  work.ranks_stepped += runs_.RanksStepped();
  work.rank_set_words += pairs_.WordAccesses();
  work.tree_nodes += pending_.NodesWorked();
  work.eager_tree_nodes += even_runs_.NodesWorked();
  work.reorders += pending_.Reorders() + even_runs_.Reorders();
  work.records_moved += pending_.RecordsMoved() + even_runs_.RecordsMoved();
  for (const OddLengthTree& tree : odd_trees_) {
    work.eager_tree_nodes += tree.NodesWorked();
    work.reorders += tree.Reorders();
    work.records_moved += tree.RecordsMoved();
  }
  return work;
}

std::string RunReplay::Dump() const {
  std::string out = "runs (rank: members as held):\n";
  for (std::uint32_t rank = 0; rank < runs_.RankCount(); ++rank) {
    out += "  " + std::to_string(rank) + ":";
    for (const std::uint32_t id : runs_.Members(rank))
      out += " " + std::to_string(id);
    out += "\n";
  }
  out += "pending (node: length:element):\n";
  pending_.DumpTo(out);
  if (!even_runs_.Empty()) {
    out += "pending for even eager runs (node: word):\n";
    even_runs_.DumpTo(out);
  }
  for (std::size_t length = 0; length < odd_tree_at_.size(); ++length) {
    if (odd_tree_at_[length] == 0) continue;
    out += "pending for odd eager runs of " + std::to_string(length) +
           " (node: places):\n";
    odd_trees_[odd_tree_at_[length] - 1].DumpTo(out);
  }
  out += "partners (wide run: partner):\n";
  if (pairs_.Built()) {
    for (std::uint32_t rank = 0; rank < runs_.RankCount(); ++rank) {
      if (runs_.Length(rank) < kWideLength) continue;
      const std::uint32_t partner = pairs_.PartnerOf(rank);
      out +=
          "  " + std::to_string(rank) + ": " +
          (partner == kNoRank ? std::string("none") : std::to_string(partner)) +
          "\n";
    }
  }
  return out;
}

}  // namespace reclist
