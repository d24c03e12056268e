#include "record_list/record_store.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

#include "platform/checked_size.h"

namespace reclist {

namespace {

// The list's quicksort: each pass partitions around the record in the
// middle, held fixed for the pass, comparing (record being placed, pivot).
// The two parts a pass leaves are disjoint and sorted independently, so the
// smaller is sorted by recursion and the larger by the loop; the result is
// the same in either order, and the depth stays logarithmic. Before and
// After tell whether an element goes before or after the pivot.
template <typename Element, typename MakePivot>
void QuickSort(Element* items, std::ptrdiff_t left, std::ptrdiff_t right,
               MakePivot make_pivot) {
  while (left < right) {
    std::ptrdiff_t i = left;
    std::ptrdiff_t j = right;
    const auto pivot = make_pivot(items[(left + right) / 2]);
    do {
      while (pivot.Before(items[i])) ++i;
      while (pivot.After(items[j])) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - left < right - i) {
      if (left < j) QuickSort(items, left, j, make_pivot);
      left = i;
    } else {
      if (i < right) QuickSort(items, i, right, make_pivot);
      right = j;
    }
  }
}

// A ranked element is rank << 32 | record number; comparing ranks is then
// comparing the elements against the bounds of the pivot's rank.
constexpr unsigned kRankShift = 32;
constexpr std::uint64_t kIdMask = 0xffffffffu;
constexpr std::uint64_t kRankLimit = std::uint64_t{1} << 32;

struct RankPivot {
  std::uint64_t lowest;  // the pivot's rank with the smallest number
  bool Before(std::uint64_t element) const { return element < lowest; }
  bool After(std::uint64_t element) const {
    return element > (lowest | kIdMask);
  }
};

std::uint64_t RankOf(std::uint64_t element) { return element >> kRankShift; }

}  // namespace

// --- RecordPool -------------------------------------------------------------

RecordPool::~RecordPool() {
  for (std::uint32_t id = 0; id < size_; ++id) (*this)[id].~TRecord();
  for (const Block& block : blocks_) FreeLarge(block.memory, block.bytes);
}

void RecordPool::AddChunks(std::size_t count) {
  const std::size_t bytes =
      MultiplySizes(MultiplySizes(count, kChunkSize), sizeof(TRecord));
  // Room in both lists first, so that nothing fails once the block is had.
  chunks_.reserve(AddSizes(chunks_.size(), count));
  blocks_.reserve(AddSizes(blocks_.size(), 1));
  auto* memory = static_cast<TRecord*>(AllocateLarge(bytes));
  blocks_.push_back(Block{memory, bytes});
  for (std::size_t i = 0; i < count; ++i)
    chunks_.push_back(memory + i * kChunkSize);
}

TRecord* RecordPool::NextPlace() {
  if ((size_ >> kChunkBits) == chunks_.size()) {
    // Record numbers are 32 bits: the last chunk they could number is left
    // out, so that size_ never wraps around.
    const std::size_t left = kMostChunks - chunks_.size();
    if (left == 0) throw std::bad_alloc();
    // Doubling keeps the number of blocks small; when a block that large
    // cannot be had, one chunk may still be.
    const std::size_t doubled =
        std::min(left, std::max<std::size_t>(1, chunks_.size()));
    try {
      AddChunks(doubled);
    } catch (const std::bad_alloc&) {
      if (doubled == 1) throw;
      AddChunks(1);
    }
  }
  return &(*this)[size_];
}

std::uint32_t RecordPool::Store(double start, double end, std::string_view key,
                                std::string_view label) {
  new (NextPlace()) TRecord{start, end, std::string(key), std::string(label)};
  return size_++;
}

// --- RecordOrder: finding ---------------------------------------------------

int RecordOrder::Compare(std::size_t position, const Identity& identity) const {
  const TRecord& held = pool_[ids_[position]];
  return CompareTimes(held.StartTime, held.EndTime, identity.start,
                      identity.end);
}

bool RecordOrder::SameTimes(std::size_t a, std::size_t b) const {
  return CompareRecords(pool_[ids_[a]], pool_[ids_[b]]) == 0;
}

std::size_t RecordOrder::LowerBound(const Identity& identity,
                                    std::size_t count) const {
  std::size_t low = 0;
  while (count > 0) {
    const std::size_t half = count / 2;
    if (Compare(low + half, identity) < 0) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

std::ptrdiff_t RecordOrder::Find(const Identity& identity) const {
  const std::size_t n = ids_.size();
  // A record with the same identity compares equal, and all records that
  // compare equal stand together.
  for (std::size_t i = LowerBound(identity, n);
       i < n && Compare(i, identity) == 0; ++i) {
    if (identity.Matches(pool_[ids_[i]])) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool RecordOrder::Holds(const Identity& identity) const {
  if (ids_.empty()) return false;
  // Most records read from a list file go after the last one, or join its
  // run; those need no search.
  const int last = Compare(ids_.size() - 1, identity);
  if (last < 0) return false;
  if (last > 0) return Find(identity) >= 0;
  // All members of the last run have the identity's times, so only the key
  // tells them apart.
  if (last_run_keys_.Valid())
    return last_run_keys_.Contains(pool_, identity.key);
  std::size_t start = ids_.size();
  while (start > 0 && Compare(start - 1, identity) == 0) {
    --start;
    if (identity.Matches(pool_[ids_[start]])) return true;
  }
  // A long run is looked at for every record that joins it: from now on by
  // its keys.
  if (ids_.size() - start >= kIndexedLength) {
    last_run_keys_.Reset(ids_.size() - start);
    for (std::size_t i = start; i < ids_.size(); ++i)
      last_run_keys_.Insert(pool_, ids_[i]);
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

void RecordOrder::RunKeys::Insert(const RecordPool& pool, std::uint32_t id) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(2 * old.size(), kEmpty);
    used_ = 0;
    for (const std::uint32_t held : old) {
      if (held != kEmpty) Insert(pool, held);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(pool[id].KeyText) & mask;
  while (slots_[at] != kEmpty) at = (at + 1) & mask;
  slots_[at] = id;
  ++used_;
}

bool RecordOrder::RunKeys::Contains(const RecordPool& pool,
                                    std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hash = std::hash<std::string_view>{}(key);
  for (std::size_t at = hash & mask; slots_[at] != kEmpty;
       at = (at + 1) & mask) {
    if (pool[slots_[at]].KeyText == key) return true;
  }
  return false;
}

std::ptrdiff_t RecordOrder::PositionOf(const Identity& identity) {
  BringUpToDate();
  return Find(identity);
}

std::optional<std::uint32_t> RecordOrder::Erase(const Identity& identity) {
  const std::ptrdiff_t position = PositionOf(identity);
  if (position < 0) return std::nullopt;
  const std::uint32_t id = ids_[static_cast<std::size_t>(position)];
  ids_.erase(ids_.begin() + position);
  ranked_match_ = false;
  last_run_keys_.Clear();
  // Taking a record out of an ordered list leaves it ordered, and its runs
  // up to date.
  uniform_end_ = ids_.size();
  return id;
}

// --- RecordOrder: sorting ---------------------------------------------------

void RecordOrder::AppendAndSort(std::uint32_t id) {
  const TRecord& record = pool_[id];
  if (ids_.empty()) {
    ids_.push_back(id);
    ++sorts_;
    return;
  }
  const int order = CompareRecords(pool_[ids_.back()], record);
  if (order < 0) {
    // It belongs at the end: the list stays in order, and the sort only
    // reorders runs, which is counted.
    ranked_match_ = false;
    last_run_keys_.Clear();
    ids_.push_back(id);
    ++sorts_;
  } else if (order == 0) {
    ranked_match_ = false;
    JoinLastRun(id);
    ++sorts_;
  } else {
    // It belongs further up: the real quicksort decides where everything goes.
    last_run_keys_.Clear();
    BringUpToDate();
    ids_.push_back(id);
    QuickSortByRank();
    ++sorts_;
    uniform_end_ = ids_.size();
    uniform_sorted_at_ = sorts_;
  }
}

bool RecordOrder::TakesInOrder(double start, double end) const {
  if (ids_.empty()) return true;
  const TRecord& last = pool_[ids_.back()];
  return CompareTimes(last.StartTime, last.EndTime, start, end) <= 0;
}

void RecordOrder::AppendEachAndSort(std::span<const std::uint32_t> ids) {
  BringUpToDate();
  ranked_match_ = false;
  last_run_keys_.Clear();
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    return CompareRecords(pool_[a], pool_[b]) < 0;
  };
  // Ranks: the held records' runs in list order, merged with the new
  // records' times.
  std::vector<std::uint32_t> rank_of_new(ids.size());
  std::vector<std::uint32_t> rank_of_held(ids_.size());
  std::vector<std::uint32_t> capacity;
  {
    std::vector<std::uint32_t> new_position(ids.size());
    std::iota(new_position.begin(), new_position.end(), 0u);
    std::sort(new_position.begin(), new_position.end(),
              [&](std::uint32_t a, std::uint32_t b) {
                return before(ids[a], ids[b]);
              });
    std::size_t held = 0;
    std::size_t fresh = 0;
    const std::uint32_t* last = nullptr;
    while (held < ids_.size() || fresh < new_position.size()) {
      std::uint32_t id;
      bool is_held;
      if (fresh == new_position.size() ||
          (held < ids_.size() &&
           !before(ids[new_position[fresh]], ids_[held]))) {
        id = ids_[held];
        is_held = true;
      } else {
        id = ids[new_position[fresh]];
        is_held = false;
      }
      if (last == nullptr || CompareRecords(pool_[*last], pool_[id]) != 0)
        capacity.push_back(0);
      const std::uint32_t rank =
          static_cast<std::uint32_t>(capacity.size() - 1);
      ++capacity.back();
      if (is_held) {
        rank_of_held[held] = rank;
        last = &ids_[held++];
      } else {
        rank_of_new[new_position[fresh]] = rank;
        last = &ids[new_position[fresh++]];
      }
    }
  }
  RunReplay replay(static_cast<std::uint32_t>(capacity.size()), capacity);
  for (std::size_t i = 0; i < ids_.size(); ++i)
    replay.Place(rank_of_held[i], ids_[i]);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Identity identity = Identity::Of(pool_[ids[i]]);
    const auto members = replay.RunMembers(rank_of_new[i]);
    if (std::any_of(members.begin(), members.end(), [&](std::uint32_t held) {
          return identity.Matches(pool_[held]);
        })) {
      continue;
    }
    replay.AppendAndSort(rank_of_new[i], ids[i]);
    ++sorts_;
  }
  ids_.clear();
  replay.WriteOrderTo(ids_);
  runs_.clear();
  uniform_end_ = ids_.size();
  uniform_sorted_at_ = sorts_;
}

void RecordOrder::JoinLastRun(std::uint32_t id) {
  const std::size_t n = ids_.size();
  const std::span<std::uint32_t> ids(ids_);
  if (last_run_keys_.Valid()) last_run_keys_.Insert(pool_, id);
  if (!runs_.empty() && runs_.back().start + runs_.back().length == n) {
    Run& run = runs_.back();
    if (run.base < run.length) {
      // Taking records one by one: nothing moves while each record is
      // followed by exactly one sort.
      if (sorts_ == run.sorted_at + 1) {
        run.sorted_at = sorts_;
        ++run.length;
        ids_.push_back(id);
        return;
      }
      SettleAlone(run);
    }
    if ((sorts_ - run.sorted_at) & 1) {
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
      while (start > 0 && SameTimes(start - 1, start)) --start;
      if ((sorts_ - uniform_sorted_at_) & 1) {
        ReorderEqualRun(ids.subspan(start, n - start));
      }
      uniform_end_ = start;
    }
    // Otherwise the last record stands alone.
    const std::size_t held = n - start;
    runs_.push_back(
        Run{start, held + 1, sorts_, held >= kTakingLength ? held : held + 1});
  }
  ids_.push_back(id);
}

void RecordOrder::Settle(Run& run, std::span<const std::size_t> lengths,
                         std::span<const FreshOrder> orders) {
  auto order_of = [&](std::size_t length) {
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), length);
    return std::span<const std::uint32_t>(
        orders[static_cast<std::size_t>(at - lengths.begin())]);
  };
  RelabelFreshOrder(order_of(run.base), order_of(run.length),
                    std::span(ids_).subspan(run.start, run.length), scratch_);
  // It now stands as after the last appended record's sort.
  ++run.sorted_at;
  run.base = run.length;
}

void RecordOrder::SettleAlone(Run& run) {
  if (run.length - run.base <= kStepByStep) {
    const std::span<std::uint32_t> members =
        std::span(ids_).subspan(run.start, run.length);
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
  const std::span<std::uint32_t> ids(ids_);
  bool moved = false;
  if ((sorts_ - uniform_sorted_at_) & 1) {
    std::size_t start = 0;
    while (start < uniform_end_) {
      std::size_t end = start + 1;
      while (end < uniform_end_ && SameTimes(end - 1, end)) ++end;
      if (end - start > 1) {
        ReorderEqualRun(ids.subspan(start, end - start));
        moved = true;
      }
      start = end;
    }
  }
  // Runs that took many records: one fresh order per length, made in one
  // pass for all of them.
  std::vector<std::size_t> lengths;
  for (Run& run : runs_) {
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
    for (Run& run : runs_) {
      if (run.base < run.length) Settle(run, lengths, orders);
    }
    moved = true;
  }
  for (const Run& run : runs_) {
    if ((sorts_ - run.sorted_at) & 1) {
      ReorderEqualRun(ids.subspan(run.start, run.length));
      moved = true;
    }
  }
  if (moved) ranked_match_ = false;
  runs_.clear();
  uniform_end_ = ids_.size();
  uniform_sorted_at_ = sorts_;
}

void RecordOrder::Sort() {
  if (!ids_.empty()) ++sorts_;
}

const RecordOrder::Numbers& RecordOrder::Ids() {
  BringUpToDate();
  return ids_;
}

void RecordOrder::ReleaseScratch() {
  ranked_match_ = false;
  decltype(ranked_)().swap(ranked_);
}

void RecordOrder::RankFromTimes(std::size_t count) {
  // Spread the ranks so that records added later find room between them.
  const std::uint64_t spacing = kRankLimit / (count + 1);
  ranked_.clear();
  ranked_.reserve(count + 1);
  std::uint64_t rank = spacing;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && !SameTimes(i - 1, i)) rank += spacing;
    ranked_.push_back(rank << kRankShift | ids_[i]);
  }
}

void RecordOrder::RankAgain(std::size_t count) {
  const std::uint64_t spacing = kRankLimit / (count + 1);
  std::uint64_t rank = spacing;
  std::uint64_t previous = RankOf(ranked_.empty() ? 0 : ranked_[0]);
  for (std::size_t i = 0; i < count; ++i) {
    if (RankOf(ranked_[i]) != previous) {
      previous = RankOf(ranked_[i]);
      rank += spacing;
    }
    ranked_[i] = rank << kRankShift | (ranked_[i] & kIdMask);
  }
}

void RecordOrder::QuickSortByRank() {
  // All but the last record are in order and up to date. Ranks are given so
  // that comparing two ranks is comparing the two records' times.
  const std::size_t count = ids_.size() - 1;
  if (!(ranked_match_ && ranked_.size() == count)) RankFromTimes(count);
  const TRecord& record = pool_[ids_.back()];
  const Identity times{record.StartTime, record.EndTime, {}};
  const std::size_t at = LowerBound(times, count);
  std::uint64_t rank = 0;
  if (at < count && Compare(at, times) == 0) {
    rank = RankOf(ranked_[at]);
  } else {
    auto bounds = [&] {
      return std::pair{at > 0 ? RankOf(ranked_[at - 1]) : 0,
                       at < count ? RankOf(ranked_[at]) : kRankLimit};
    };
    auto [low, high] = bounds();
    if (high - low < 2) {
      RankAgain(count);
      std::tie(low, high) = bounds();
    }
    rank = low + (high - low) / 2;
  }
  ranked_.push_back(rank << kRankShift | ids_.back());
  QuickSort(
      ranked_.data(), 0, static_cast<std::ptrdiff_t>(ids_.size()) - 1,
      [](std::uint64_t element) { return RankPivot{element & ~kIdMask}; });
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    ids_[i] = static_cast<std::uint32_t>(ranked_[i] & kIdMask);
  }
  ranked_match_ = true;
}

}  // namespace reclist
