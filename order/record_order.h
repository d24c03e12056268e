// The list order, as record numbers, kept exactly as the list's quicksort
// (order/quick_sort.h) would leave it after every step.
//
// The list is in order after every step, so a held record with the same
// identity is found by binary search among the records with the same times.
// Sorting an ordered list only reorders its runs of equal records, in a way
// that depends on the run's length alone; those reorders are counted and
// carried out only when the order is looked at, so that adding in order
// costs no sorting at all; a run of kTakingLength or more that records keep
// joining (a long run) gets its order from the fresh order of its length
// (long_run.h). A record that
// belongs elsewhere gets the real quicksort, over numbers that rank the
// records instead of the records themselves (rank_cache.h). The result is
// exactly that of running the quicksort after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "order/long_run.h"
#include "order/ordered_records.h"
#include "order/rank_cache.h"
#include "order/run_replay.h"
#include "platform/large_memory.h"

namespace reclist {

// The list order, as record numbers, with the reorders that sorts of the
// ordered list would have made still to be carried out. Reads the records
// through records, which must outlive it.
class RecordOrder {
 public:
  explicit RecordOrder(const OrderedRecords& records)
      : records_(records), ranks_(records) {}
  RecordOrder(const RecordOrder&) = delete;
  RecordOrder& operator=(const RecordOrder&) = delete;

  // Whether a record with this identity is held. Times must be finite, as
  // for every record the list takes.
  [[nodiscard]] bool Holds(const Identity& identity) const;
  // The position of the held record with this identity, or -1.
  [[nodiscard]] std::ptrdiff_t PositionOf(const Identity& identity);
  // Appends the record and sorts the whole list; the caller has made sure
  // that no record with its identity is held.
  void AppendAndSort(std::uint32_t id);
  // Whether a record with these times goes at the end of the list or joins
  // its last run, so that AppendAndSort takes it without sorting.
  [[nodiscard]] bool TakesInOrder(double start, double end) const;
  // For each record in turn: unless one with its identity is held, appends
  // it and sorts the whole list. Costs about the same for records in any
  // order.
  void AppendEachAndSort(std::span<const std::uint32_t> ids);
  // Sorts the whole list.
  void Sort();
  // Removes the held record with this identity, if any, and returns its
  // number; the records after it move up one place.
  [[nodiscard]] std::optional<std::uint32_t> Erase(const Identity& identity);
  // The records in list order.
  using Numbers = std::vector<std::uint32_t, LargeAllocator<std::uint32_t>>;
  [[nodiscard]] const Numbers& Ids();
  // Gives back memory that only speeds up the next full sort.
  void ReleaseScratch();

 private:
  // A run of at least two records that compare equal at the end of the
  // list's ordered part. Settled (base == length): its records stand as
  // they did when the list had had sorted_at sorts. Taking records
  // (base < length): its first base records stood in their order when the
  // rest were appended, one by one, each followed by one sort, the last
  // appended at sorted_at sorts.
  struct TrailingRun {
    std::size_t start;
    std::size_t length;
    std::uint64_t sorted_at;
    std::size_t base;
  };
  // Runs this long start taking records without reordering them on every
  // sort; their order is made from the fresh order of their length when it
  // is looked at.
  static constexpr std::size_t kTakingLength = 64;
  // A run that took no more than this many records is reordered step by
  // step instead.
  static constexpr std::size_t kStepByStep = 3;

  // Record numbers by their keys, for the last run of equal records: whether
  // a record joining a run of kIndexedLength or more is held, without
  // looking at every member.
  class RunKeys {
   public:
    void Clear() { valid_ = false; }
    [[nodiscard]] bool Valid() const { return valid_; }
    void Reset(std::size_t expected);
    void Insert(const OrderedRecords& records, std::uint32_t id);
    [[nodiscard]] bool Contains(const OrderedRecords& records,
                                std::string_view key) const;

   private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
    bool valid_ = false;
  };
  // Runs at least this long get their keys indexed.
  static constexpr std::size_t kIndexedLength = 16;

  // Record numbers by rank and key, for the runs of AppendEachAndSort's
  // replay that can grow to kIndexedLength or more: whether a record is
  // held costs the same whatever its run's length. Records of one rank have
  // the same times, so rank and key are their identity. Made for a known
  // number of records; it never grows.
  class RankedKeys {
   public:
    explicit RankedKeys(std::size_t most);
    // Takes the record unless one of its rank with its key is held; whether
    // it took it.
    [[nodiscard]] bool Insert(const OrderedRecords& records, std::uint32_t rank,
                              std::uint32_t id);

   private:
    struct Entry {
      std::uint32_t rank;
      std::uint32_t id;
    };
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::vector<Entry> slots_;
  };

  // The ranks that AppendEachAndSort's replay holds the records by: the held
  // records' runs in list order, merged with the new records' times.
  struct MergedRanks {
    std::vector<std::uint32_t> of_new;    // by the new record's index
    std::vector<std::uint32_t> of_held;   // by the held record's position
    std::vector<std::uint32_t> capacity;  // records of each rank, at most
  };

  [[nodiscard]] int Compare(std::size_t position,
                            const RecordTimes& times) const;
  // Whether records last brought up to date at sorted_at sorts stand
  // reordered now. Every sort of the ordered list reorders a run by
  // ReorderEqualRun, and reordering a run twice restores it, so of the
  // sorts since then only whether their count is odd matters.
  [[nodiscard]] bool OddSortsSince(std::uint64_t sorted_at) const {
    return ((sorts_ - sorted_at) & 1) != 0;
  }
  // First position whose record does not go before these times.
  [[nodiscard]] std::size_t LowerBound(const RecordTimes& times,
                                       std::size_t count) const;
  // The one search for a record by its identity: the index in run of the
  // record with this identity, or nothing. Every record of run has the
  // identity's times, and no two held records have the same identity.
  [[nodiscard]] std::optional<std::size_t> FindAmong(
      std::span<const std::uint32_t> run, const Identity& identity) const;
  [[nodiscard]] std::ptrdiff_t Find(const Identity& identity) const;
  // The first position of the last run, whose records have these times.
  [[nodiscard]] std::size_t LastRunStart(const RecordTimes& times) const;
  void JoinLastRun(std::uint32_t id);
  // Carries out what taking records did to the run; it is then settled.
  void Settle(TrailingRun& run, std::span<const std::size_t> lengths,
              std::span<const FreshOrder> orders);
  void SettleAlone(TrailingRun& run);
  void BringUpToDate();
  // The steps of AppendEachAndSort.
  [[nodiscard]] MergedRanks MergeRanks(
      std::span<const std::uint32_t> ids) const;
  void ReplayEachUnlessHeld(RunReplay& replay,
                            std::span<const std::uint32_t> ids,
                            const MergedRanks& ranks);
  void TakeOrderFrom(RunReplay& replay);

  // What an edit of the list order leaves true: Edit drops each cache (the
  // rank cache, the last run's keys) that the edit does not keep.
  enum class Keeps : std::uint8_t {
    kNothing,      // records came or went
    kRunSets,      // records moved within their runs only
    kLastRunKeys,  // a record joined the last run, and its keys
    kRanks,        // the rank cache's own sort placed the appended record
  };
  // The one way to change the list order, so that no step can leave a
  // cache that no longer holds: ids_ is the order read-only.
  [[nodiscard]] Numbers& Edit(Keeps keeps);

  const OrderedRecords& records_;
  // The list order; read through ids_, changed through Edit.
  Numbers order_;
  const Numbers& ids_ = order_;
  // Every sort of the list counts, also those not yet carried out.
  std::uint64_t sorts_ = 0;
  // The runs within ids_[0, uniform_end_) were all last brought up to date
  // at uniform_sorted_at_; each run from uniform_end_ on is in runs_. No run
  // crosses uniform_end_.
  std::size_t uniform_end_ = 0;
  std::uint64_t uniform_sorted_at_ = 0;
  std::vector<TrailingRun> runs_;
  // The keys of the last run, once it is kIndexedLength long; see Holds.
  mutable RunKeys last_run_keys_;
  std::vector<std::uint32_t> scratch_;
  // The last full sort's ranks, for the next full sort.
  RankCache ranks_;
};

}  // namespace reclist
