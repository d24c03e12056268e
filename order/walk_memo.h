// What side walks found, remembered across sorts (order/rotated_runs.h).
//
// A side walk's turn, and every turn and part below it, reads nothing but
// its partial length p, its reach past the slot T = range.last - slot.at,
// and the lengths of its whole runs, the ranks [first_whole_rank,
// slot.rank): its middles, the runs it splits and the pruning rule all
// stand relative to the start of its whole runs, and the pair index's pairs
// among those runs are set by their lengths alone. Runs only grow, so the
// same ranks with the same total length W = slot.at - A have the same
// lengths: the same (first_whole_rank, slot.rank, p, T, W) finds the same
// rotated runs, in the same order.
//
// Contract: a direct-mapped table of 2^index_bits entries, each a turn's key
// and the rotated runs found from it on (at most kMostRemembered ranks).
// Recall appends an entry's ranks when its key is exactly the one asked for;
// Remember overwrites the entry its key maps to. A lost entry costs only the
// walk again. Both O(1). Pre: all the walks that use one memo walk one list,
// whose runs only grow between them (one RunReplay's).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reclist {

class WalkMemo {
 public:
  // A side walk's turn, as the table knows it.
  struct Key {
    std::uint32_t first_whole_rank;
    std::uint32_t slot_rank;
    std::uint32_t whole_length;
    std::uint8_t partial_length;
    std::uint8_t beyond;
  };
  // Turns with a partial part or a reach past the slot longer than this are
  // not remembered (they are rare, and a byte each keeps an entry small).
  static constexpr std::ptrdiff_t kLongestKept = 255;
  // The most ranks an entry holds; a turn that finds more is walked again.
  static constexpr std::size_t kMostRemembered = 6;
  // The table's size for a list of rank_count ranks: an entry for every 8
  // ranks or a little more, from 2^13 (320 KiB) to 2^16 (2.6 MB). More
  // entries find hardly more (random-30, 100,000 records: 28.0 turns a
  // record with 2^13, 27.7 with 2^16), and the memory goes to the list.
  [[nodiscard]] static unsigned IndexBitsFor(std::uint32_t rank_count);

  WalkMemo() = default;
  explicit WalkMemo(unsigned index_bits)
      : index_bits_(index_bits), entries_(std::size_t{1} << index_bits) {}

  // The key of a turn, or none when it is not one to remember.
  [[nodiscard]] static std::optional<Key> KeyOf(std::uint32_t first_whole_rank,
                                                std::uint32_t slot_rank,
                                                std::ptrdiff_t whole_length,
                                                std::ptrdiff_t partial_length,
                                                std::ptrdiff_t beyond);
  // Starts loading the entry of key, for a Recall soon after.
  void Prefetch(const Key& key) { __builtin_prefetch(&EntryOf(key)); }
  // Appends to ranks what was found from the turn of key on, and whether it
  // was remembered.
  [[nodiscard]] bool Recall(const Key& key, std::vector<std::uint32_t>& ranks);
  // Remembers that the turn of key found ranks from it on, when they are
  // few enough.
  void Remember(const Key& key, std::span<const std::uint32_t> ranks);

  // The turns a walk has left to the table so far.
  [[nodiscard]] std::uint64_t Recalled() const { return recalled_; }

  // The turns a walk has opened and not yet remembered, nested: a side
  // walk opens a turn before it walks below it, and remembers what it
  // found from each of its own turns on once it ends.
  [[nodiscard]] std::size_t OpenTurns() const { return open_.size(); }
  // Opens the turn of key, whose rotated runs will start at ranks_from in
  // the walk's list of them.
  void Open(const Key& key, std::size_t ranks_from) {
    open_.push_back({key, ranks_from});
  }
  // Remembers, for each turn opened from the open_from-th on, the ranks
  // found from it on, and closes them.
  void RememberOpenTurns(std::size_t open_from,
                         std::span<const std::uint32_t> ranks) {
    for (std::size_t i = open_from; i < open_.size(); ++i)
      Remember(open_[i].key, ranks.subspan(open_[i].ranks_from));
    open_.resize(open_from);
  }

 private:
  struct OpenTurn {
    Key key;
    std::size_t ranks_from;
  };
  // The key's fields laid out with the count, in 40 bytes.
  struct Entry {
    std::uint32_t first_whole_rank = 0;
    std::uint32_t slot_rank = 0;
    std::uint32_t whole_length = 0;
    std::uint8_t partial_length = 0;
    std::uint8_t beyond = 0;
    // An entry with a count over kMostRemembered holds nothing.
    std::uint8_t count = 0xff;
    std::array<std::uint32_t, kMostRemembered> ranks{};
    [[nodiscard]] bool Holds(const Key& key) const {
      return count <= kMostRemembered &&
             first_whole_rank == key.first_whole_rank &&
             slot_rank == key.slot_rank && whole_length == key.whole_length &&
             partial_length == key.partial_length && beyond == key.beyond;
    }
  };
  [[nodiscard]] Entry& EntryOf(const Key& key);

  unsigned index_bits_ = 0;
  static_assert(sizeof(Entry) == 40);
  std::vector<Entry> entries_;
  // The open turns' room, kept to be reused across sorts.
  std::vector<OpenTurn> open_;
  std::uint64_t recalled_ = 0;
};

inline unsigned WalkMemo::IndexBitsFor(std::uint32_t rank_count) {
  unsigned bits = 13;
  while (bits < 16 && (std::uint32_t{8} << (bits + 1)) <= rank_count) ++bits;
  return bits;
}

inline std::optional<WalkMemo::Key> WalkMemo::KeyOf(
    std::uint32_t first_whole_rank, std::uint32_t slot_rank,
    std::ptrdiff_t whole_length, std::ptrdiff_t partial_length,
    std::ptrdiff_t beyond) {
  if (partial_length > kLongestKept || beyond > kLongestKept) return {};
  // Lengths of runs count in 32 bits, as record numbers do.
  return Key{first_whole_rank, slot_rank,
             static_cast<std::uint32_t>(whole_length),
             static_cast<std::uint8_t>(partial_length),
             static_cast<std::uint8_t>(beyond)};
}

inline WalkMemo::Entry& WalkMemo::EntryOf(const Key& key) {
  // The whole length is left out: a turn whose runs grew takes the place of
  // the one before it.
  std::uint64_t mixed =
      (std::uint64_t{key.first_whole_rank} << 32 | key.slot_rank) ^
      (std::uint64_t{key.partial_length} << 8 | key.beyond) *
          0xc2b2ae3d27d4eb4fu;
  mixed *= 0x9e3779b97f4a7c15u;
  mixed ^= mixed >> 29;
  mixed *= 0xbf58476d1ce4e5b9u;
  return entries_[static_cast<std::size_t>(mixed >> (64 - index_bits_))];
}

inline bool WalkMemo::Recall(const Key& key,
                             std::vector<std::uint32_t>& ranks) {
  const Entry& entry = EntryOf(key);
  if (!entry.Holds(key)) return false;
  ranks.insert(ranks.end(), entry.ranks.begin(),
               entry.ranks.begin() + entry.count);
  ++recalled_;
  return true;
}

inline void WalkMemo::Remember(const Key& key,
                               std::span<const std::uint32_t> ranks) {
  if (ranks.size() > kMostRemembered) return;
  Entry& entry = EntryOf(key);
  entry.first_whole_rank = key.first_whole_rank;
  entry.slot_rank = key.slot_rank;
  entry.whole_length = key.whole_length;
  entry.partial_length = key.partial_length;
  entry.beyond = key.beyond;
  entry.count = static_cast<std::uint8_t>(ranks.size());
  std::copy(ranks.begin(), ranks.end(), entry.ranks.begin());
}

}  // namespace reclist
