#include "order/record_order.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "order/run_reorders.h"
#include "platform/checked_size.h"

namespace reclist {

// --- Finding ----------------------------------------------------------------

int RecordOrder::Compare(std::size_t position, const RecordTimes& times) const {
  return CompareTimes(records_.TimesOf(ids_[position]), times);
}

std::size_t RecordOrder::LowerBound(const RecordTimes& times,
                                    std::size_t count) const {
  std::size_t low = 0;
  while (count > 0) {
    const std::size_t half = count / 2;
    if (Compare(low + half, times) < 0) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

std::optional<std::size_t> RecordOrder::FindAmong(
    std::span<const std::uint32_t> run, const Identity& identity) const {
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (records_.IdentityOf(run[i]) == identity) return i;
  }
  return std::nullopt;
}

std::ptrdiff_t RecordOrder::Find(const Identity& identity) const {
  const std::size_t n = ids_.size();
  // A record with the same identity compares equal, and all records that
  // compare equal stand together.
  const RecordTimes times = identity.Times();
  const std::size_t start = LowerBound(times, n);
  std::size_t end = start;
  while (end < n && Compare(end, times) == 0) ++end;
  const std::optional<std::size_t> found =
      FindAmong(std::span(ids_).subspan(start, end - start), identity);
  return found ? static_cast<std::ptrdiff_t>(start + *found) : -1;
}

std::size_t RecordOrder::LastRunStart(const RecordTimes& times) const {
  std::size_t start = ids_.size();
  while (start > 0 && Compare(start - 1, times) == 0) --start;
  return start;
}

bool RecordOrder::Holds(const Identity& identity) const {
  if (ids_.empty()) return false;
  // Most records read from a list file go after the last one, or join its
  // run; those need no search.
  const int last = Compare(ids_.size() - 1, identity.Times());
  if (last < 0) return false;
  if (last > 0) return Find(identity) >= 0;
  // All members of the last run have the identity's times, so only the key
  // tells them apart.
  if (last_run_keys_.Valid())
    return last_run_keys_.Contains(records_, identity.key);
  const std::size_t start = LastRunStart(identity.Times());
  const std::span<const std::uint32_t> run = std::span(ids_).subspan(start);
  if (FindAmong(run, identity)) return true;
  // A run this long is looked at for every record that joins it: from now
  // on by its keys.
  if (run.size() >= kIndexedLength) {
    last_run_keys_.Reset(run.size());
    for (const std::uint32_t id : run) last_run_keys_.Insert(records_, id);
  }
  return false;
}

void RecordOrder::RunKeys::Reset(std::size_t expected) {
  std::size_t size = 16;
  while (size < 2 * expected + 2) size *= 2;
  slots_.assign(size, kEmpty);
  used_ = 0;
  valid_ = true;
}

void RecordOrder::RunKeys::Insert(const OrderedRecords& records,
                                  std::uint32_t id) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(2 * old.size(), kEmpty);
    used_ = 0;
    for (const std::uint32_t held : old) {
      if (held != kEmpty) Insert(records, held);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at =
      std::hash<std::string_view>{}(records.IdentityOf(id).key) & mask;
  while (slots_[at] != kEmpty) at = (at + 1) & mask;
  slots_[at] = id;
  ++used_;
}

bool RecordOrder::RunKeys::Contains(const OrderedRecords& records,
                                    std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>{}(key);
  for (std::size_t at = hash & mask; slots_[at] != kEmpty;
       at = (at + 1) & mask) {
    if (records.IdentityOf(slots_[at]).key == key) return true;
  }
  return false;
}

RecordOrder::RankedKeys::RankedKeys(std::size_t most) {
  std::size_t size = 16;
  // At most half full, so that a probe ends soon.
  while (size < MultiplySizes(2, most) + 2) size = MultiplySizes(2, size);
  slots_.assign(size, Entry{0, kEmpty});
}

bool RecordOrder::RankedKeys::Insert(const OrderedRecords& records,
                                     std::uint32_t rank, std::uint32_t id) {
  const std::string_view key = records.IdentityOf(id).key;
  const std::size_t mask = slots_.size() - 1;
  // The rank spreads the runs that share keys over the table.
  std::size_t at =
      (std::hash<std::string_view>{}(key) + rank * std::size_t{0x9e3779b1u}) &
      mask;
  for (; slots_[at].id != kEmpty; at = (at + 1) & mask) {
    if (slots_[at].rank == rank && records.IdentityOf(slots_[at].id).key == key)
      return false;
  }
  slots_[at] = Entry{rank, id};
  return true;
}

std::ptrdiff_t RecordOrder::PositionOf(const Identity& identity) {
  BringUpToDate();
  return Find(identity);
}

std::optional<std::uint32_t> RecordOrder::Erase(const Identity& identity) {
  const std::ptrdiff_t position = PositionOf(identity);
  if (position < 0) return std::nullopt;
  const std::uint32_t id = ids_[static_cast<std::size_t>(position)];
  Numbers& ids = Edit(Keeps::kNothing);
  ids.erase(ids.begin() + position);
  // Taking a record out of an ordered list leaves it ordered, and its runs
  // up to date.
  uniform_end_ = ids_.size();
  return id;
}

// --- Sorting ----------------------------------------------------------------

void RecordOrder::AppendAndSort(std::uint32_t id) {
  if (ids_.empty()) {
    Edit(Keeps::kNothing).push_back(id);
    ++sorts_;
    return;
  }
  const RecordTimes times = records_.TimesOf(id);
  const int order = Compare(ids_.size() - 1, times);
  if (order < 0) {
    // It belongs at the end: the list stays in order, and the sort only
    // reorders runs, which is counted.
    Edit(Keeps::kNothing).push_back(id);
    ++sorts_;
  } else if (order == 0) {
    JoinLastRun(id);
    ++sorts_;
  } else {
    // It belongs further up: the real quicksort decides where everything
    // goes. All but the new record are in order and up to date then.
    BringUpToDate();
    const std::size_t count = ids_.size();
    const std::size_t at = LowerBound(times, count);
    const Placement placement = at < count && Compare(at, times) == 0
                                    ? Placement::kJoinsRun
                                    : Placement::kBetweenRuns;
    Numbers& ids = Edit(Keeps::kRanks);
    ids.push_back(id);
    ranks_.AppendAndSort(ids, at, placement);
    ++sorts_;
    uniform_end_ = ids_.size();
    uniform_sorted_at_ = sorts_;
  }
}

bool RecordOrder::TakesInOrder(double start, double end) const {
  if (ids_.empty()) return true;
  return Compare(ids_.size() - 1, RecordTimes{start, end}) <= 0;
}

void RecordOrder::AppendEachAndSort(std::span<const std::uint32_t> ids) {
  BringUpToDate();
  const MergedRanks ranks = MergeRanks(ids);
  RunReplay replay(static_cast<std::uint32_t>(ranks.capacity.size()),
                   ranks.capacity);
  for (std::size_t i = 0; i < ids_.size(); ++i)
    replay.Place(ranks.of_held[i], ids_[i]);
  ReplayEachUnlessHeld(replay, ids, ranks);
  TakeOrderFrom(replay);
}

RecordOrder::MergedRanks RecordOrder::MergeRanks(
    std::span<const std::uint32_t> ids) const {
  // The new records' times, read once, since the sort compares each many
  // times; the new records by their times. Among equal times, the merge
  // below takes the held records first.
  std::vector<RecordTimes> new_times(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    new_times[i] = records_.TimesOf(ids[i]);
  std::vector<std::uint32_t> new_position(ids.size());
  std::iota(new_position.begin(), new_position.end(), 0u);
  std::sort(new_position.begin(), new_position.end(),
            [&](std::uint32_t a, std::uint32_t b) {
              return CompareTimes(new_times[a], new_times[b]) < 0;
            });
  MergedRanks ranks;
  ranks.of_new.resize(ids.size());
  ranks.of_held.resize(ids_.size());
  std::size_t held = 0;
  std::size_t fresh = 0;
  RecordTimes held_times =
      ids_.empty() ? RecordTimes{} : records_.TimesOf(ids_[0]);
  std::optional<RecordTimes> last;
  while (held < ids_.size() || fresh < new_position.size()) {
    const bool is_held =
        fresh == new_position.size() ||
        (held < ids_.size() &&
         CompareTimes(new_times[new_position[fresh]], held_times) >= 0);
    const RecordTimes next =
        is_held ? held_times : new_times[new_position[fresh]];
    if (!last || CompareTimes(*last, next) != 0) ranks.capacity.push_back(0);
    const auto rank = static_cast<std::uint32_t>(ranks.capacity.size() - 1);
    ++ranks.capacity.back();
    if (is_held) {
      ranks.of_held[held++] = rank;
      if (held < ids_.size()) held_times = records_.TimesOf(ids_[held]);
    } else {
      ranks.of_new[new_position[fresh++]] = rank;
    }
    last = next;
  }
  return ranks;
}

void RecordOrder::ReplayEachUnlessHeld(RunReplay& replay,
                                       std::span<const std::uint32_t> ids,
                                       const MergedRanks& ranks) {
  // Runs that can grow to kIndexedLength are looked up by their keys, the
  // shorter ones member by member.
  auto indexed = [&](std::uint32_t rank) {
    return ranks.capacity[rank] >= kIndexedLength;
  };
  std::size_t most = 0;
  for (const std::uint32_t capacity : ranks.capacity) {
    if (capacity >= kIndexedLength) most = AddSizes(most, capacity);
  }
  RankedKeys keys(most);
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    const std::uint32_t rank = ranks.of_held[i];
    // The held records are distinct, so each is taken.
    if (indexed(rank)) static_cast<void>(keys.Insert(records_, rank, ids_[i]));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A record with the same identity has the same times, so it can only be
    // in the run of the same rank.
    const std::uint32_t rank = ranks.of_new[i];
    if (indexed(rank)) {
      if (!keys.Insert(records_, rank, ids[i])) continue;
    } else if (FindAmong(replay.RunMembers(rank),
                         records_.IdentityOf(ids[i]))) {
      continue;
    }
    replay.AppendAndSort(rank, ids[i]);
    ++sorts_;
  }
}

void RecordOrder::TakeOrderFrom(RunReplay& replay) {
  Numbers& ids = Edit(Keeps::kNothing);
  ids.clear();
  replay.WriteOrderTo(ids);
  runs_.clear();
  uniform_end_ = ids_.size();
  uniform_sorted_at_ = sorts_;
}

void RecordOrder::JoinLastRun(std::uint32_t id) {
  const std::size_t n = ids_.size();
  // The record joins the last run's keys here, so they stay true.
  Numbers& edited = Edit(Keeps::kLastRunKeys);
  const std::span<std::uint32_t> ids(edited);
  if (last_run_keys_.Valid()) last_run_keys_.Insert(records_, id);
  if (!runs_.empty() && runs_.back().start + runs_.back().length == n) {
    TrailingRun& run = runs_.back();
    if (run.base < run.length) {
      // Taking records one by one: nothing moves while each record is
      // followed by exactly one sort.
      if (sorts_ == run.sorted_at + 1) {
        run.sorted_at = sorts_;
        ++run.length;
        edited.push_back(id);
        return;
      }
      SettleAlone(run);
    }
    if (OddSortsSince(run.sorted_at)) {
      ReorderEqualRun(ids.subspan(run.start, run.length));
    }
    run.sorted_at = sorts_;
    run.base = run.length >= kTakingLength ? run.length : run.length + 1;
    ++run.length;
  } else {
    std::size_t start = n - 1;
    if (start < uniform_end_) {
      // The last record's run lies in the uniform part: find where it starts
      // and take it out of that part.
      start = LastRunStart(records_.TimesOf(ids_[start]));
      if (OddSortsSince(uniform_sorted_at_)) {
        ReorderEqualRun(ids.subspan(start, n - start));
      }
      uniform_end_ = start;
    }
    // Otherwise the last record stands alone.
    const std::size_t held = n - start;
    runs_.push_back(TrailingRun{start, held + 1, sorts_,
                                held >= kTakingLength ? held : held + 1});
  }
  edited.push_back(id);
}

void RecordOrder::Settle(TrailingRun& run, std::span<const std::size_t> lengths,
                         std::span<const FreshOrder> orders) {
  auto order_of = [&](std::size_t length) {
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), length);
    return std::span<const std::uint32_t>(
        orders[static_cast<std::size_t>(at - lengths.begin())]);
  };
  RelabelFreshOrder(
      order_of(run.base), order_of(run.length),
      std::span(Edit(Keeps::kRunSets)).subspan(run.start, run.length),
      scratch_);
  // It now stands as after the last appended record's sort.
  ++run.sorted_at;
  run.base = run.length;
}

void RecordOrder::SettleAlone(TrailingRun& run) {
  if (run.length - run.base <= kStepByStep) {
    const std::span<std::uint32_t> members =
        std::span(Edit(Keeps::kRunSets)).subspan(run.start, run.length);
    for (std::size_t length = run.base + 1; length <= run.length; ++length)
      ReorderEqualRun(members.first(length));
    ++run.sorted_at;
    run.base = run.length;
    return;
  }
  const std::size_t lengths[] = {run.base, run.length};
  std::vector<FreshOrder> orders;
  FreshRunOrders(lengths, orders);
  Settle(run, lengths, orders);
}

void RecordOrder::BringUpToDate() {
  // Reorders move records within their runs only.
  auto run_at = [&](std::size_t start, std::size_t length) {
    return std::span(Edit(Keeps::kRunSets)).subspan(start, length);
  };
  if (OddSortsSince(uniform_sorted_at_)) {
    std::size_t start = 0;
    while (start < uniform_end_) {
      const RecordTimes times = records_.TimesOf(ids_[start]);
      std::size_t end = start + 1;
      while (end < uniform_end_ && Compare(end, times) == 0) ++end;
      if (end - start > 1) ReorderEqualRun(run_at(start, end - start));
      start = end;
    }
  }
  // Runs that took many records: one fresh order per length, made in one
  // pass for all of them.
  std::vector<std::size_t> lengths;
  for (TrailingRun& run : runs_) {
    if (run.length - run.base > kStepByStep) {
      lengths.push_back(run.base);
      lengths.push_back(run.length);
    } else if (run.base < run.length) {
      SettleAlone(run);
    }
  }
  if (!lengths.empty()) {
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    std::vector<FreshOrder> orders;
    FreshRunOrders(lengths, orders);
    for (TrailingRun& run : runs_) {
      if (run.base < run.length) Settle(run, lengths, orders);
    }
  }
  for (const TrailingRun& run : runs_) {
    if (OddSortsSince(run.sorted_at))
      ReorderEqualRun(run_at(run.start, run.length));
  }
  runs_.clear();
  uniform_end_ = ids_.size();
  uniform_sorted_at_ = sorts_;
}

RecordOrder::Numbers& RecordOrder::Edit(Keeps keeps) {
  if (keeps != Keeps::kRanks) ranks_.Forget();
  if (keeps != Keeps::kRunSets && keeps != Keeps::kLastRunKeys)
    last_run_keys_.Clear();
  return order_;
}

void RecordOrder::Sort() {
  if (!ids_.empty()) ++sorts_;
}

const RecordOrder::Numbers& RecordOrder::Ids() {
  BringUpToDate();
  return ids_;
}

void RecordOrder::ReleaseScratch() { ranks_.Release(); }

}  // namespace reclist
