#include "record_list/record_store.h"

#include <algorithm>
#include <new>
#include <optional>
#include <type_traits>

#include "platform/checked_size.h"
#include "platform/date_time_text.h"

namespace reclist {

// The order keeps a record's times as the list does.
static_assert(std::is_same_v<decltype(RecordTimes::start), DateTimeValue> &&
              std::is_same_v<decltype(Identity::start), DateTimeValue>);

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

// --- RecordStore ------------------------------------------------------------

RecordStore::RecordsInOrder RecordStore::InListOrder() {
  return RecordsInOrder(pool_, order_.Ids());
}

std::ptrdiff_t RecordStore::IndexOf(const Identity& identity) {
  return order_.PositionOf(identity);
}

bool RecordStore::Add(const Identity& identity, std::string_view label) {
  if (order_.Holds(identity)) return false;
  order_.AppendAndSort(
      pool_.Store(identity.start, identity.end, identity.key, label));
  return true;
}

void RecordStore::Delete(const Identity& identity) {
  const std::optional<std::uint32_t> id = order_.Erase(identity);
  // The list no longer holds it; its texts are given back now.
  if (id) pool_[*id] = TRecord{};
}

void RecordStore::Sort() { order_.Sort(); }

void RecordStore::ReleaseScratch() { order_.ReleaseScratch(); }

}  // namespace reclist
