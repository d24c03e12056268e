/*
 * Keeps, for each listed run, the reorders the sorts since its last catch-up still owe it, as an
 * optional E, a count of Bs and an optional trailing E, so a sort changes each listed run by a
 * flag flip or a count bump. Entries sit in listed_ and are found through index_of_, keyed by the
 * rank's number among the roomy ranks. CatchUp carries the owed reorders out and clears them.
 * Short runs take one pass through tables made on first use; long runs take the generators one by
 * one, with B turned along its cycles. The counters feed AddWorkTo.
 */
#include "order/listed_runs.h"

#include "order/run_reorders.h"

namespace reclist {

ListedRuns::ListedRuns(std::span<const std::uint32_t> capacity)
    : roomy_(capacity, kEagerLength), index_of_(roomy_.Count()) {}

void ListedRuns::Join(std::uint32_t rank) {
  // The new entry's index is the size before the push.
  IndexOf(rank) = static_cast<std::uint32_t>(listed_.size());
  listed_.push_back(Listed{rank, Owed{}});
}

void ListedRuns::Leave(std::uint32_t rank) {
  std::uint32_t& index = IndexOf(rank);
  // The last entry fills the leaving slot; when the leaving run is itself last, it writes its own
  // index and is then popped.
  const Listed moved = listed_.back();
  listed_[index] = moved;
  IndexOf(moved.rank) = index;
  listed_.pop_back();
}

void ListedRuns::SortAround(std::uint32_t rank, RunsByRank& runs) {
  // One turn is counted for each listed run, whether or not it catches up.
  turns_ += listed_.size();
  for (Listed& listed : listed_) {
    Owed& owed = listed.owed;
    if (listed.rank == rank) {
      CatchUp(runs.Members(rank), owed);
    } else if (listed.rank < rank) {
      // E twice is no reorder: an E flips the one on its side of the Bs.
      if (owed.behind == 0) {
        // No B owed yet, so this E joins the leading one, and two Es cancel.
        owed.equal_first = !owed.equal_first;
      } else {
        // A B is owed, so the E lands on the trailing side.
        owed.equal_last = !owed.equal_last;
      }
    } else {
      // A B after an E after a B: nothing shorter names that.
      if (owed.equal_last) CatchUp(runs.Members(listed.rank), owed);
      ++owed.behind;
    }
  }
}

void ListedRuns::OweEqualRun(std::uint32_t rank, RunsByRank& /*runs*/) {
  // Overwrites rather than adds: a run just listed owes nothing yet.
  listed_[IndexOf(rank)].owed = Owed{.equal_first = true};
}

void ListedRuns::RotateLastBehind(std::uint32_t rank, RunsByRank& runs) {
  // The B just given is the last thing owed: what came before it, then the
  // rotated reorder instead.
  Owed& owed = listed_[IndexOf(rank)].owed;
  // Undoes the B that SortAround just counted, so that the rotated reorder replaces it.
  --owed.behind;
  const std::span<std::uint32_t> run = runs.Members(rank);
  CatchUp(run, owed);
  ++reorders_;
  records_moved_ += run.size();
  ReorderRunBehindRotated(run);
}

void ListedRuns::Materialize(std::uint32_t rank, RunsByRank& runs) {
  CatchUp(runs.Members(rank), listed_[IndexOf(rank)].owed);
}

void ListedRuns::MaterializeAll(RunsByRank& runs) {
  for (Listed& listed : listed_)
    CatchUp(runs.Members(listed.rank), listed.owed);
}

void ListedRuns::AddWorkTo(ReplayWork& work) const {
  work.listed_turns += turns_;
  work.reorders += reorders_;
  work.records_moved += records_moved_;
}

void ListedRuns::CatchUp(std::span<std::uint32_t> run, Owed& owed_now) {
  const Owed owed = owed_now;
  // Cleared before the early return, so every path leaves the run owing nothing.
  owed_now = Owed{};
  // equal_last is set only while a B is owed, so this test is enough to find that nothing is owed.
  if (!owed.equal_first && owed.behind == 0) return;
  if (run.size() >= kTabledLength) {
    if (owed.equal_first) ReorderOnce(run, Generator::kEqualRun);
    if (owed.behind == 1) {
      ReorderOnce(run, Generator::kRunBehind);
    } else if (owed.behind > 1) {
      ReorderBehindTimes(run, owed.behind);
    }
    if (owed.equal_last) ReorderOnce(run, Generator::kEqualRun);
    return;
  }
  // All of it as one pass over the run: the place j takes what stood at
  // equal[behind[equal[j]]], each table there only if owed, the last
  // reorder's innermost.
  const std::span<const std::uint32_t> equal =
      TableOf(run.size(), Generator::kEqualRun);
  std::span<const std::uint32_t> behind;
  if (owed.behind == 1) {
    behind = TableOf(run.size(), Generator::kRunBehind);
  } else if (owed.behind > 1) {
    powered_.resize(run.size());
    // B applied `behind` times becomes a single table, built from the cycles of B.
    TurnedTable(BehindCyclesOf(run.size()), owed.behind, powered_);
    behind = powered_;
  }
  ++reorders_;
  records_moved_ += run.size();
  scratch_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) {
    std::size_t from = j;
    // Lookups go innermost first. With only equal_first owed, from = equal[j], one E pass.
    if (owed.equal_last) from = equal[from];
    if (!behind.empty()) from = behind[from];
    if (owed.equal_first) from = equal[from];
    run[j] = scratch_[from];
  }
}

std::span<const std::uint32_t> ListedRuns::TableOf(std::size_t length,
                                                   Generator generator) {
  if (generator == Generator::kEqualRun) {
    std::vector<std::uint32_t>& table = equal_tables_[length];
    if (table.empty()) table = TableOfReorder(length, ReorderEqualRun);
    return table;
  }
  std::vector<std::uint32_t>& table = behind_tables_[length];
  if (table.empty()) table = TableOfReorder(length, ReorderRunBehind);
  return table;
}

void ListedRuns::ReorderOnce(std::span<std::uint32_t> run,
                             Generator generator) {
  ++reorders_;
  records_moved_ += run.size();
  if (generator == Generator::kEqualRun) {
    ReorderEqualRun(run);
  } else {
    ReorderRunBehind(run);
  }
}

void ListedRuns::ReorderBehindTimes(std::span<std::uint32_t> run,
                                    std::uint32_t count) {
  ++reorders_;
  records_moved_ += run.size();
  TurnCycles(BehindCyclesOf(run.size()), count, run, scratch_);
}

std::span<const std::uint32_t> ListedRuns::BehindCyclesOf(std::size_t length) {
  if (length >= kTabledLength) {
    // Made anew on every call, so the returned span holds only until the next long call.
    long_cycles_ = CyclesOf(TableOfReorder(length, ReorderRunBehind));
    return long_cycles_;
  }
  std::vector<std::uint32_t>& cycles = behind_cycles_[length];
  if (cycles.empty()) cycles = CyclesOf(TableOf(length, Generator::kRunBehind));
  return cycles;
}

}  // namespace reclist
