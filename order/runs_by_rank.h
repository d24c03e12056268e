// The list as runs by rank: where each run's records are kept, how long each
// run is, and where it stands in the list.
//
// Contract: ranks are [0, RankCount()); the run of rank r holds
// Length(r) <= capacity[r] records, kept at members_[offset_[r],
// offset_[r] + Length(r)) in no particular order (the pending tree keeps
// their order, order/pending_tree.h). The list holds the runs in rank order,
// so the run of r stands at positions [PositionOf(r), PositionOf(r) +
// Length(r)). Runs only grow (Append). PositionOf and RunAt cost a descent
// of the block sums (log of the rank count) and a count through at most
// kRanksPerBlock ranks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "order/rank.h"
#include "platform/checked_size.h"

namespace reclist {

// A place in the list, counted from 0. Signed: the walks reckon places back
// from a slot, which may fall below 0.
using Position = std::ptrdiff_t;

// The positions [first, last] of the list, both counted.
struct PositionRange {
  Position first;
  Position last;
  [[nodiscard]] Position Length() const { return last - first + 1; }
};

// A run of the list, or its part within a range: its positions and rank.
struct PlacedRun {
  PositionRange positions;
  std::uint32_t rank;
};

class RunsByRank {
 public:
  // capacity[rank]: how many records of that rank will be held at most.
  RunsByRank(std::uint32_t rank_count, std::span<const std::uint32_t> capacity);

  [[nodiscard]] std::uint32_t RankCount() const { return rank_count_; }
  // Records held, in all runs.
  [[nodiscard]] std::size_t Records() const { return records_; }
  [[nodiscard]] std::size_t Length(std::uint32_t rank) const {
    return length_[rank];
  }
  [[nodiscard]] std::span<std::uint32_t> Members(std::uint32_t rank) {
    return std::span<std::uint32_t>(members_).subspan(offset_[rank],
                                                      length_[rank]);
  }
  [[nodiscard]] std::span<const std::uint32_t> Members(
      std::uint32_t rank) const {
    return std::span<const std::uint32_t>(members_).subspan(offset_[rank],
                                                            length_[rank]);
  }
  // Puts the record at the end of its run's members; the run is one longer.
  void Append(std::uint32_t rank, std::uint32_t id);

  // The position of the run's first record.
  [[nodiscard]] std::size_t PositionOf(std::uint32_t rank) const;
  // The run that holds position, which lies before the end of the list.
  [[nodiscard]] PlacedRun RunAt(Position position) const;
  // The whole run of rank, which starts at start.
  [[nodiscard]] PlacedRun RunFrom(std::uint32_t rank, Position start) const {
    return PlacedRun{{start, start + static_cast<Position>(length_[rank]) - 1},
                     rank};
  }
  // The run at position among the runs of ranks [first.rank, end.rank),
  // which stand from first.positions.first up to end.positions.first:
  // counted through from the nearer end when they are few, else RunAt.
  [[nodiscard]] PlacedRun RunAmong(Position position, std::uint32_t first_rank,
                                   Position first_start, std::uint32_t end_rank,
                                   Position end_start) const;

  // Ranks counted through one at a time so far.
  [[nodiscard]] std::uint64_t RanksStepped() const { return ranks_stepped_; }

 private:
  // The block sums: a Fenwick tree of the run lengths of each block of
  // kRanksPerBlock ranks, for a power of two of blocks (those past the last
  // empty); top_bit_ is half that power. Small blocks keep the count within
  // a block short, as the walks find most runs through the sums.
  static constexpr std::size_t kRanksPerBlock = 8;
  // The most runs RunAmong counts through rather than look up.
  static constexpr std::uint32_t kCounted = 32;

  std::uint32_t rank_count_;
  std::size_t records_ = 0;
  std::vector<std::uint32_t> members_;
  // Record numbers are 32 bits, so counts of records are too.
  std::vector<std::uint32_t> offset_;
  std::vector<std::uint32_t> length_;
  std::vector<std::uint32_t> block_sums_;
  std::uint32_t top_bit_ = 0;
  mutable std::uint64_t ranks_stepped_ = 0;
};

inline RunsByRank::RunsByRank(std::uint32_t rank_count,
                              std::span<const std::uint32_t> capacity)
    : rank_count_(rank_count),
      offset_(AddSizes(rank_count, 1)),
      length_(rank_count) {
  // The records are numbered in 32 bits, so they also count in 32 bits; a
  // sum that does not is more than the list can hold.
  std::size_t total = 0;
  for (std::uint32_t rank = 0; rank < rank_count; ++rank) {
    total = AddSizes(total, capacity[rank]);
    offset_[rank + 1] = static_cast<std::uint32_t>(total);
    if (offset_[rank + 1] != total) throw std::bad_alloc();
  }
  members_.resize(total);
  // The block sums are kept for a power of two of blocks, the ones past the
  // last empty, so that RunAt's descent needs no test for the end.
  const std::size_t blocks =
      AddSizes(rank_count, kRanksPerBlock - 1) / kRanksPerBlock;
  std::size_t padded_blocks = 1;
  while (padded_blocks < blocks) padded_blocks *= 2;
  block_sums_.assign(AddSizes(padded_blocks, 1), 0);
  top_bit_ = static_cast<std::uint32_t>(padded_blocks / 2);
}

inline void RunsByRank::Append(std::uint32_t rank, std::uint32_t id) {
  members_[offset_[rank] + length_[rank]] = id;
  ++length_[rank];
  ++records_;
  for (std::size_t i = rank / kRanksPerBlock + 1; i < block_sums_.size();
       i += i & -i) {
    ++block_sums_[i];
  }
}

inline std::size_t RunsByRank::PositionOf(std::uint32_t rank) const {
  const std::size_t block = rank / kRanksPerBlock;
  std::size_t sum = 0;
  for (std::size_t i = block; i > 0; i -= i & -i) sum += block_sums_[i];
  const std::size_t block_start = block * kRanksPerBlock;
  for (std::size_t r = block_start; r < rank; ++r) sum += length_[r];
  ranks_stepped_ += rank - block_start;
  return sum;
}

inline PlacedRun RunsByRank::RunAt(Position position) const {
  // The rank r with PositionOf(r) <= position < PositionOf(r + 1): first
  // its block, then the rank within the block. Position lies before the end
  // of the list, so the descent never takes the sum of every block, and
  // stays among the blocks.
  std::size_t block = 0;
  auto rest = static_cast<std::size_t>(position);
  for (std::size_t bit = top_bit_; bit > 0; bit >>= 1) {
    // Without a branch, which way it goes being as good as random: a mask,
    // as compilers keep a choice between two values as a branch.
    const std::size_t sum = block_sums_[block + bit];
    const std::size_t take =
        std::size_t{0} - static_cast<std::size_t>(sum <= rest);
    block += bit & take;
    rest -= sum & take;
  }
  const std::size_t block_start = block * kRanksPerBlock;
  std::size_t rank = block_start;
  while (rest >= length_[rank]) rest -= length_[rank++];
  ranks_stepped_ += rank - block_start;
  const Position start = position - static_cast<Position>(rest);
  return RunFrom(static_cast<std::uint32_t>(rank), start);
}

inline PlacedRun RunsByRank::RunAmong(Position position,
                                      std::uint32_t first_rank,
                                      Position first_start,
                                      std::uint32_t end_rank,
                                      Position end_start) const {
  if (end_rank - first_rank > kCounted) return RunAt(position);
  if (position - first_start < end_start - position) {
    std::uint32_t rank = first_rank;
    Position start = first_start;
    while (start + static_cast<Position>(length_[rank]) <= position)
      start += length_[rank++];
    ranks_stepped_ += rank - first_rank;
    return RunFrom(rank, start);
  }
  std::uint32_t rank = end_rank;
  Position start = end_start;
  do {
    start -= length_[--rank];
  } while (start > position);
  ranks_stepped_ += end_rank - rank;
  return RunFrom(rank, start);
}

}  // namespace reclist
