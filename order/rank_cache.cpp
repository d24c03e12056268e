/*
 * Sorts the list with one appended record by turning each record number into a 64-bit key, its
 * rank in the upper half and the number in the lower half, and running the list's quicksort over
 * those keys. Equal times share a rank, so comparing keys by rank compares times. Ranks are kept
 * between calls while match_ holds; the new record takes its run's rank or one midway between its
 * neighbours, and the ranks are spread again when no room is left.
 */
#include "order/rank_cache.h"

#include <tuple>
#include <utility>

#include "order/quick_sort.h"

namespace reclist {

namespace {

// Compares ranked elements by rank alone: against the bounds of the pivot's
// rank, whatever the record numbers below it.
struct RankPivot {
  std::uint64_t lowest;   // the pivot's rank with the smallest number
  std::uint64_t highest;  // the pivot's rank with the largest number
  // Only the rank is compared, so an element of the pivot's rank is neither before nor after and
  // stops both scans.
  [[nodiscard]] bool Before(std::uint64_t element) const {
    return element < lowest;
  }
  [[nodiscard]] bool After(std::uint64_t element) const {
    return element > highest;
  }
};

}  // namespace

void RankCache::Release() {
  match_ = false;
  // Swapping with an empty vector gives back the memory, which clear() would keep.
  decltype(ranked_)().swap(ranked_);
}

void RankCache::RankFromTimes(std::span<const std::uint32_t> ids,
                              std::size_t count) {
  // Spread the ranks so that records added later find room between them.
  const std::uint64_t spacing = kRankLimit / (count + 1);
  ranked_.clear();
  ranked_.reserve(count + 1);
  // With count 3 the spacing is 2^32 / 4 = 2^30, so the ranks run from 2^30 up to at most 3·2^30,
  // leaving room at each end.
  std::uint64_t rank = spacing;
  RecordTimes previous{};
  for (std::size_t i = 0; i < count; ++i) {
    const RecordTimes times = records_.TimesOf(ids[i]);
    if (i > 0 && CompareTimes(previous, times) != 0) rank += spacing;
    previous = times;
    ranked_.push_back(rank << kRankShift | ids[i]);
  }
}

void RankCache::RankAgain(std::size_t count) {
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

std::uint64_t RankCache::RankBetween(std::size_t at, std::size_t count) {
  auto bounds = [&] {
    return std::pair{at > 0 ? RankOf(ranked_[at - 1]) : 0,
                     at < count ? RankOf(ranked_[at]) : kRankLimit};
  };
  auto [low, high] = bounds();
  // Neighbouring ranks 5 and 6 leave no rank strictly between them, so the first count ranks are
  // spread again.
  if (high - low < 2) {
    RankAgain(count);
    std::tie(low, high) = bounds();
  }
  return low + (high - low) / 2;
}

void RankCache::AppendAndSort(std::span<std::uint32_t> ids, std::size_t at,
                              Placement placement) {
  const std::size_t count = ids.size() - 1;
  if (!(match_ && ranked_.size() == count)) RankFromTimes(ids, count);
  const std::uint64_t rank = placement == Placement::kJoinsRun
                                 ? RankOf(ranked_[at])
                                 : RankBetween(at, count);
  ranked_.push_back(rank << kRankShift | ids.back());
  QuickSort(ranked_.data(), 0, static_cast<std::ptrdiff_t>(ids.size()) - 1,
            [](std::uint64_t element) {
              const std::uint64_t lowest = element & ~kIdMask;
              return RankPivot{lowest, lowest | kIdMask};
            });
  for (std::size_t i = 0; i < ids.size(); ++i)
    ids[i] = static_cast<std::uint32_t>(ranked_[i] & kIdMask);
  // ranked_ now holds count + 1 keys matching ids, as the next call with one more record expects.
  match_ = true;
}

}  // namespace reclist
