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
  if (length == kEagerLength) eager_.push_back(rank);
  pairs_.Grew(rank, old_length, runs_);
}

void RunReplay::AppendAndSort(std::uint32_t rank, std::uint32_t id) {
  ++work_.appends;
  if (runs_.Records() > 0) {
    rotated_ranks_.clear();
    if (wide_runs_ > 0) {
      if (!pairs_.Built()) pairs_.Build(runs_);
      RotatedRunWalk(runs_, pairs_, work_.walk_turns)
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
  ++work_.reorders;
  work_.records_moved += runs_.Length(rank);
  ReorderEqualRun(runs_.Members(rank));
}

void RunReplay::ReorderEagerRuns(std::uint32_t rank) {
  for (const std::uint32_t eager : eager_) {
    if (eager == rank) continue;
    const std::span<std::uint32_t> run = runs_.Members(eager);
    ++work_.reorders;
    work_.records_moved += run.size();
    if (eager < rank) {
      ReorderEqualRun(run);
    } else if (std::find(rotated_ranks_.begin(), rotated_ranks_.end(), eager) !=
               rotated_ranks_.end()) {
      ReorderRunBehindRotated(run);
    } else {
      ReorderRunBehind(run);
    }
  }
}

ReplayWork RunReplay::Work() const {
  ReplayWork work = work_;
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
