#include "order/run_replay.h"

#include <algorithm>

#include "order/rotated_runs.h"

namespace reclist {

static_assert(OwedReorders<PendingTree> && OwedReorders<EvenRunTree> &&
                  OwedReorders<OddLengthTree> && OwedReorders<ListedRuns>,
              "every form of owed reorders offers the same calls");

RunReplay::RunReplay(std::uint32_t rank_count,
                     std::span<const std::uint32_t> capacity,
                     OddTrees odd_trees)
    : runs_(rank_count, capacity),
      pending_(capacity),
      even_runs_(MakeEvenRunTree(capacity)),
      listed_(capacity) {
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

void RunReplay::Place(std::uint32_t rank, std::uint32_t id) { Grow(rank, id); }

void RunReplay::Grow(std::uint32_t rank, std::uint32_t id) {
  const std::size_t old_length = runs_.Length(rank);
  // The form that covers the old length has brought the run up to date (a
  // sort around it, or nothing owed yet): it may move to another form.
  if (FormOf(old_length) == Form::kListed) listed_.Leave(rank);
  runs_.Append(rank, id);
  const std::size_t length = old_length + 1;
  pending_.NoteLength(length);
  if (length == kWideLength) ++wide_runs_;
  if (FormOf(length) == Form::kListed) listed_.Join(rank);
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
    ForEachForm([&](OwedReorders auto& form) { form.SortAround(rank, runs_); });
    for (const std::uint32_t rotated : rotated_ranks_) {
      WithFormOf(runs_.Length(rotated), [&](OwedReorders auto& form) {
        form.RotateLastBehind(rotated, runs_);
      });
    }
  }
  Grow(rank, id);
  // Brought up to date before it grew, so its members stood in its order:
  // the sort's ReorderEqualRun of the grown run is owed like any other, and
  // in an eager form cancels against the next one it is owed.
  WithFormOf(runs_.Length(rank),
             [&](OwedReorders auto& form) { form.OweEqualRun(rank, runs_); });
}

ReplayWork RunReplay::Work() const {
  ReplayWork work = work_;
  work.walk_turns_recalled = walk_memo_.Recalled();
  work.ranks_stepped += runs_.RanksStepped();
  work.rank_set_words += pairs_.WordAccesses();
  ForEachForm([&](const OwedReorders auto& form) { form.AddWorkTo(work); });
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
