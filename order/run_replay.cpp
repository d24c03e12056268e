#include "order/run_replay.h"

#include <algorithm>

#include "order/rotated_runs.h"
#include "order/run_reorders.h"

namespace reclist {

RunReplay::RunReplay(std::uint32_t rank_count,
                     std::span<const std::uint32_t> capacity)
    : runs_(rank_count, capacity), pending_(rank_count) {}

void RunReplay::Place(std::uint32_t rank, std::uint32_t id) { Grow(rank, id); }

void RunReplay::Grow(std::uint32_t rank, std::uint32_t id) {
  const std::size_t old_length = runs_.Length(rank);
  runs_.Append(rank, id);
  const std::size_t length = old_length + 1;
  pending_.NoteLength(length);
  if (length == kWideLength) ++wide_runs_;
  if (length == kEagerLength) {
    eager_.push_back(rank);
    eager_pending_.emplace_back();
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
    ReorderEagerRuns(rank);
    for (const std::uint32_t rotated : rotated_ranks_) {
      if (runs_.Length(rotated) < kEagerLength)
        pending_.RotateLastBehind(rotated, runs_);
    }
  }
  Grow(rank, id);
  if (runs_.Length(rank) >= kEagerLength) {
    // Caught up before it grew, so its members stood in its order: the
    // sort's ReorderEqualRun of the grown run waits like any other, and
    // cancels against the next one it is owed.
    const auto at = std::find(eager_.begin(), eager_.end(), rank);
    eager_pending_[static_cast<std::size_t>(at - eager_.begin())] =
        EagerPending{EagerPending::Reorder::kEqualRun, 1};
    return;
  }
  ++work_.reorders;
  work_.records_moved += runs_.Length(rank);
  ReorderEqualRun(runs_.Members(rank));
}

void RunReplay::ReorderEagerRuns(std::uint32_t rank) {
  using Reorder = EagerPending::Reorder;
  for (std::size_t i = 0; i < eager_.size(); ++i) {
    const std::uint32_t eager = eager_[i];
    EagerPending& pending = eager_pending_[i];
    if (eager == rank) {
      CatchUp(eager, pending);
      continue;
    }
    if (eager > rank && std::find(rotated_ranks_.begin(), rotated_ranks_.end(),
                                  eager) != rotated_ranks_.end()) {
      CatchUp(eager, pending);
      const std::span<std::uint32_t> run = runs_.Members(eager);
      ++work_.reorders;
      work_.records_moved += run.size();
      ReorderRunBehindRotated(run);
      continue;
    }
    const Reorder reorder =
        eager < rank ? Reorder::kEqualRun : Reorder::kRunBehind;
    if (pending.reorder != reorder) CatchUp(eager, pending);
    pending.reorder = reorder;
    ++pending.count;
  }
}

void RunReplay::CatchUp(std::uint32_t rank, EagerPending& pending) {
  const std::uint32_t count = pending.count;
  pending.count = 0;
  // ReorderEqualRun twice is no reorder.
  if (count == 0 ||
      (pending.reorder == EagerPending::Reorder::kEqualRun && count % 2 == 0))
    return;
  const std::span<std::uint32_t> run = runs_.Members(rank);
  ++work_.reorders;
  work_.records_moved += run.size();
  const bool equal_run = pending.reorder == EagerPending::Reorder::kEqualRun;
  if (equal_run || count == 1) {
    if (run.size() >= kKeptCycles) {
      if (equal_run) {
        ReorderEqualRun(run);
      } else {
        ReorderRunBehind(run);
      }
      return;
    }
    // Once, by the reorder's table: the place j takes what stood at table[j].
    std::vector<std::uint32_t>& table =
        (equal_run ? equal_tables_ : behind_tables_)[run.size()];
    if (table.empty()) {
      table.resize(run.size());
      for (std::size_t j = 0; j < run.size(); ++j)
        table[j] = static_cast<std::uint32_t>(j);
      if (equal_run) {
        ReorderEqualRun(table);
      } else {
        ReorderRunBehind(table);
      }
    }
    held_.assign(run.begin(), run.end());
    for (std::size_t j = 0; j < run.size(); ++j) run[j] = held_[table[j]];
    return;
  }
  // Applied count times, each cycle of ReorderRunBehind turns count places:
  // the place cycle[t] takes what stood at cycle[t + count].
  held_.assign(run.begin(), run.end());
  const std::span<const std::uint32_t> cycles = BehindCyclesOf(run.size());
  for (std::size_t at = 0; at < cycles.size();) {
    const std::size_t length = cycles[at];
    const std::span<const std::uint32_t> cycle = cycles.subspan(at + 1, length);
    const std::size_t turn = count % length;
    for (std::size_t t = 0; t < length; ++t) {
      const std::size_t from = t + turn < length ? t + turn : t + turn - length;
      run[cycle[t]] = held_[cycle[from]];
    }
    at += 1 + length;
  }
}

std::span<const std::uint32_t> RunReplay::BehindCyclesOf(std::size_t length) {
  std::vector<std::uint32_t>& cycles =
      length < kKeptCycles ? behind_cycles_[length] : long_cycles_;
  if (length < kKeptCycles && !cycles.empty()) return cycles;
  // ReorderRunBehind as a table: the run's place j takes what stood at
  // table_[j]; its cycles follow j, table_[j], table_[table_[j]], ...
  table_.resize(length);
  for (std::size_t j = 0; j < length; ++j)
    table_[j] = static_cast<std::uint32_t>(j);
  ReorderRunBehind(table_);
  constexpr std::uint32_t kDone = 0xffffffffu;
  cycles.clear();
  for (std::size_t start = 0; start < length; ++start) {
    if (table_[start] == kDone) continue;
    const std::size_t at = cycles.size();
    cycles.push_back(0);
    for (std::size_t j = start; table_[j] != kDone;) {
      cycles.push_back(static_cast<std::uint32_t>(j));
      const std::size_t next = table_[j];
      table_[j] = kDone;
      j = next;
    }
    cycles[at] = static_cast<std::uint32_t>(cycles.size() - at - 1);
  }
  return cycles;
}

void RunReplay::CatchUpEagerRuns() {
  for (std::size_t i = 0; i < eager_.size(); ++i)
    CatchUp(eager_[i], eager_pending_[i]);
}

ReplayWork RunReplay::Work() const {
  ReplayWork work = work_;
  work.walk_turns_recalled = walk_memo_.Recalled();
  work.ranks_stepped += runs_.RanksStepped();
  work.tree_nodes += pending_.NodesWorked();
  work.reorders += pending_.Reorders();
  work.records_moved += pending_.RecordsMoved();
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
