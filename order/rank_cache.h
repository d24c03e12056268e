// The full sort of the list, over ranked record numbers, and the ranks it
// keeps for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "order/ordered_records.h"
#include "platform/large_memory.h"

namespace reclist {

// Where a record appended to the ordered list goes by its times.
enum class Placement {
  kJoinsRun,     // the record at the place found has the same times
  kBetweenRuns,  // it goes before the record at the place found, or last
};

// Runs the list's quicksort over numbers that rank the records instead of
// over the records: each record's number below a rank in the upper half,
// ranks rising with the list order and equal for equal times, so that
// comparing two numbers compares the two records' times. The ranks of the
// last sort are kept while they still match the list, so that the next sort
// of the list with one more record need not rank it again; they are spread
// out so that the new record finds room between them.
class RankCache {
 public:
  explicit RankCache(const OrderedRecords& records) : records_(records) {}

  // The list changed in a way the kept ranks do not follow.
  void Forget() { match_ = false; }
  // Forgets the ranks and gives back their memory.
  void Release();

  // ids is the list in order and up to date, with one record appended at
  // its end. at is the first position before that whose record does not go
  // before the appended one; placement tells whether that record has the
  // same times. Sorts the whole of ids with the list's quicksort, and keeps
  // the ranks, which then match ids.
  void AppendAndSort(std::span<std::uint32_t> ids, std::size_t at,
                     Placement placement);

 private:
  // A ranked element is rank << kRankShift | record number.
  static constexpr unsigned kRankShift = 32;
  static constexpr std::uint64_t kIdMask = 0xffffffffu;
  static constexpr std::uint64_t kRankLimit = std::uint64_t{1} << kRankShift;
  [[nodiscard]] static std::uint64_t RankOf(std::uint64_t element) {
    return element >> kRankShift;
  }
  // Ranks ids[0, count) from their times, evenly spread.
  void RankFromTimes(std::span<const std::uint32_t> ids, std::size_t count);
  // Spreads the kept ranks of the first count elements evenly again, when
  // two neighbouring ranks leave no room between them.
  void RankAgain(std::size_t count);
  // A rank for a record that goes between the runs at - 1 and at.
  [[nodiscard]] std::uint64_t RankBetween(std::size_t at, std::size_t count);

  const OrderedRecords& records_;
  std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> ranked_;
  bool match_ = false;
};

}  // namespace reclist
