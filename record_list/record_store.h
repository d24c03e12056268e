// How a record list holds its records: in one pool with stable places, and
// the list order (order/record_order.h) as record numbers into the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "order/ordered_records.h"
#include "order/record_order.h"
#include "record_list/record.h"

namespace reclist {

// Records by number, in the order they were stored. Places never move, so
// numbers and addresses stay valid for the pool's life. Records are made in
// place, in blocks that grow with the pool; when no more memory is to be had,
// Store throws std::bad_alloc and the pool stays as it was.
class RecordPool final : public OrderedRecords {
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
  [[nodiscard]] RecordTimes TimesOf(std::uint32_t id) const override {
    const TRecord& record = (*this)[id];
    return {record.StartTime, record.EndTime};
  }
  [[nodiscard]] Identity IdentityOf(std::uint32_t id) const override {
    // The record's own identity, not this member again.
    return reclist::IdentityOf((*this)[id]);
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

// All a record list holds, and the one way its records change: each record
// in turn is stored unless one with its identity is held, and every record
// stored is followed by a sort of the whole list. Of records with the same
// identity, the first one stays. Records change only through Add, AddEach,
// Delete and Sort; the list reads them in list order (InListOrder) and finds
// one by its identity (IndexOf), never by its number in the pool.
class RecordStore {
 public:
  RecordStore() : order_(pool_) {}
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  // The held records in list order, by position from 0.
  class RecordsInOrder {
   public:
    [[nodiscard]] std::size_t Count() const { return ids_.size(); }
    [[nodiscard]] const TRecord& At(std::size_t position) const {
      return pool_[ids_[position]];
    }

   private:
    friend class RecordStore;
    RecordsInOrder(const RecordPool& pool, std::span<const std::uint32_t> ids)
        : pool_(pool), ids_(ids) {}

    const RecordPool& pool_;
    std::span<const std::uint32_t> ids_;
  };
  // Brings reorders that are still pending up to date, so it is not const;
  // what it gives stays valid until the store changes.
  [[nodiscard]] RecordsInOrder InListOrder();
  // The position of the held record with this identity, or -1.
  [[nodiscard]] std::ptrdiff_t IndexOf(const Identity& identity);

  // Adds one record so; returns whether it was stored.
  [[nodiscard]] bool Add(const Identity& identity, std::string_view label);
  // Adds many records so: calls produce(add) once, and produce hands each
  // record to add(identity, label) in turn. Records in list order are taken
  // one by one as they come; from the first one that is not, the rest wait
  // and are sorted in together at the end, which costs about the same for
  // records in any order. When produce throws, the records that waited are
  // left out.
  template <typename Produce>
  void AddEach(Produce produce);
  // Takes the record with this identity out of the list, if one is held,
  // and gives back its texts.
  void Delete(const Identity& identity);
  // Sorts the whole list, as after a record stored.
  void Sort();
  // Gives back memory that only speeds up the next full sort.
  void ReleaseScratch();

  // The records by their numbers, read-only, those taken out among them:
  // for checks of what the store keeps, not for the list.
  [[nodiscard]] const RecordPool& Pool() const { return pool_; }

 private:
  RecordPool pool_;
  RecordOrder order_;
};

template <typename Produce>
void RecordStore::AddEach(Produce produce) {
  std::vector<std::uint32_t> waiting;
  produce([&](const Identity& identity, std::string_view label) {
    if (waiting.empty() && order_.TakesInOrder(identity.start, identity.end)) {
      (void)Add(identity, label);
      return;
    }
    // Whether it is held is known only once the records before it are in.
    waiting.push_back(
        pool_.Store(identity.start, identity.end, identity.key, label));
  });
  if (!waiting.empty()) order_.AppendEachAndSort(waiting);
}

}  // namespace reclist
