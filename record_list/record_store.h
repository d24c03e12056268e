// How a record list holds its records: in one pool with stable places, and
// the list order as record numbers into the pool.
//
// The list is in order after every step, so a held record with the same
// identity is found by binary search among the records with the same times.
// Sorting an ordered list only reorders its runs of equal records, in a way
// that depends on the run's length alone; those reorders are counted and
// carried out only when the order is looked at, so that adding in order
// costs no sorting at all; a long run that records keep joining gets its
// order from the fresh order of its length (long_run.h). A record that
// belongs elsewhere gets the real quicksort, over numbers that rank the
// records instead of the records themselves. The result is exactly that of
// running the quicksort after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/large_memory.h"
#include "record_list/long_run.h"
#include "record_list/record.h"
#include "record_list/run_replay.h"

namespace reclist {

// Records by number, in the order they were stored. Places never move, so
// numbers and addresses stay valid for the pool's life. Records are made in
// place, in blocks that grow with the pool; when no more memory is to be had,
// Store throws std::bad_alloc and the pool stays as it was.
class RecordPool {
 public:
  RecordPool() = default;
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  [[nodiscard]] std::uint32_t Store(double start, double end,
                                    std::string_view key,
                                    std::string_view label);
  [[nodiscard]] TRecord& operator[](std::uint32_t id) {
    return chunks_[id >> kChunkBits][id & (kChunkSize - 1)];
  }
  [[nodiscard]] const TRecord& operator[](std::uint32_t id) const {
    return chunks_[id >> kChunkBits][id & (kChunkSize - 1)];
  }

 private:
  static constexpr unsigned kChunkBits = 12;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr std::size_t kMostChunks =
      (std::size_t{1} << (32 - kChunkBits)) - 1;
  struct Block {
    void* memory;
    std::size_t bytes;
  };
  [[nodiscard]] TRecord* NextPlace();
  void AddChunks(std::size_t count);

  std::vector<TRecord*> chunks_;
  std::vector<Block> blocks_;
  std::uint32_t size_ = 0;
};

// The list order, as record numbers, with the reorders that sorts of the
// ordered list would have made still to be carried out.
class RecordOrder {
 public:
  explicit RecordOrder(const RecordPool& pool) : pool_(pool) {}

  // Whether a record with this identity is held. Times must be finite, as
  // for every record the list takes.
  [[nodiscard]] bool Holds(const Identity& identity) const;
  // The position of the held record with this identity, or -1.
  [[nodiscard]] std::ptrdiff_t PositionOf(const Identity& identity);
  // Appends the record and sorts the whole list.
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
  [[nodiscard]] std::size_t Size() const { return ids_.size(); }
  // Gives back memory that only speeds up the next full sort.
  void ReleaseScratch();

 private:
  // A run of at least two records that compare equal at the end of the
  // list's ordered part. Settled (base == length): its records stand as
  // they did when the list had had sorted_at sorts. Taking records
  // (base < length): its first base records stood in their order when the
  // rest were appended, one by one, each followed by one sort, the last
  // appended at sorted_at sorts.
  struct Run {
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
  // a record joining a long run is held, without looking at every member.
  class RunKeys {
   public:
    void Clear() { valid_ = false; }
    [[nodiscard]] bool Valid() const { return valid_; }
    void Reset(std::size_t expected);
    void Insert(const RecordPool& pool, std::uint32_t id);
    [[nodiscard]] bool Contains(const RecordPool& pool,
                                std::string_view key) const;

   private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::vector<std::uint32_t> slots_;
    std::size_t used_ = 0;
    bool valid_ = false;
  };
  // Runs at least this long get their keys indexed.
  static constexpr std::size_t kIndexedLength = 16;

  [[nodiscard]] int Compare(std::size_t position,
                            const Identity& identity) const;
  [[nodiscard]] bool SameTimes(std::size_t a, std::size_t b) const;
  // First position whose record does not go before the identity's times.
  [[nodiscard]] std::size_t LowerBound(const Identity& identity,
                                       std::size_t count) const;
  [[nodiscard]] std::ptrdiff_t Find(const Identity& identity) const;
  void JoinLastRun(std::uint32_t id);
  // Carries out what taking records did to the run; it is then settled.
  void Settle(Run& run, std::span<const std::size_t> lengths,
              std::span<const FreshOrder> orders);
  void SettleAlone(Run& run);
  void BringUpToDate();
  void QuickSortByRank();
  void RankFromTimes(std::size_t count);
  void RankAgain(std::size_t count);

  const RecordPool& pool_;
  Numbers ids_;
  // Every sort of the list counts, also those not yet carried out.
  std::uint64_t sorts_ = 0;
  // The runs within ids_[0, uniform_end_) were all last brought up to date
  // at uniform_sorted_at_; each run from uniform_end_ on is in runs_. No run
  // crosses uniform_end_.
  std::size_t uniform_end_ = 0;
  std::uint64_t uniform_sorted_at_ = 0;
  std::vector<Run> runs_;
  // The keys of the last run, once it is long; see Holds.
  mutable RunKeys last_run_keys_;
  std::vector<std::uint32_t> scratch_;
  // The last full sort's result: each record's number below a rank in the
  // upper half, ranks rising with the list order and equal for equal times.
  // Kept while it still matches ids_, for the next full sort.
  std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> ranked_;
  bool ranked_match_ = false;
};

// All a record list holds.
struct RecordStore {
  RecordStore() : order(pool) {}
  // Unless a record with this identity is held, stores one with this label
  // and sorts the list. Returns whether it was stored.
  bool AddUnlessHeld(const Identity& identity, std::string_view label) {
    if (order.Holds(identity)) return false;
    order.AppendAndSort(
        pool.Store(identity.start, identity.end, identity.key, label));
    return true;
  }
  RecordPool pool;
  RecordOrder order;
};

}  // namespace reclist
