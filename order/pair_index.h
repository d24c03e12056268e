// The pair index: what tells a side walk (order/rotated_runs.h) whether it
// can still find a rotated run below it.
//
// A run of k >= kWideLength records is wide: the (k - 1) / 2 positions just
// before it, its reach, can hold a whole run of two. A pair is a run of 2 or
// more that lies wholly within the reach of a wide run after it (the walks
// say why that is what matters). Of the runs before a wide run, the nearest
// run of 2 or more makes a pair with it if any does: that run is its
// partner. So a wide run has one partner at most, and a run of 2 or more is
// the partner of one wide run at most, the next run of 2 or more after it.
// Pairs overlap only at their ends, so they lie in the order of their
// partners.
//
// Contract: once Build has run, and Grew after every run that grew: the
// runs of 2 or more are in runs_of_two_, and the partners in partners_.
// Each partner's wide run is the next run of 2 or more after it, and each
// wide run's partner, if it has one, the last run of 2 or more before it: a
// search of runs_of_two_ finds either, so neither is kept. One run growing
// changes a partner only for itself and for the next run of 2 or more,
// whose distance to its partner it moves: Grew costs three RankSet searches
// and two PositionOf; FirstPairFrom and PartnerOf two searches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "order/rank_set.h"
#include "order/runs_by_rank.h"

namespace reclist {

// Runs this long or longer are wide: only below a pair can a side walk find
// a rotated run away from its own slot.
inline constexpr std::size_t kWideLength = 5;

// The first pair whose partner is a given rank or later, both kNoRank when
// there is none. The whole runs from that rank to another hold a pair
// exactly when they hold this one; it stays the first for every later rank
// up to its partner, so a walk keeps it for its parts.
struct PairAhead {
  std::uint32_t partner = kNoRank;
  std::uint32_t wide_run = kNoRank;
};

class PairIndex {
 public:
  [[nodiscard]] bool Built() const { return built_; }
  // Indexes every run; O(rank count).
  void Build(const RunsByRank& runs);
  // Brings the index up to date after the run of rank grew from
  // old_length; does nothing before Build.
  void Grew(std::uint32_t rank, std::size_t old_length, const RunsByRank& runs);

  [[nodiscard]] PairAhead FirstPairFrom(std::uint32_t rank) const;
  // The last run of 2 or more before rank, or kNoRank.
  [[nodiscard]] std::uint32_t LastRunOfTwoBefore(std::uint32_t rank) const {
    return runs_of_two_.LastBefore(rank);
  }
  // The partner of a wide run, or kNoRank.
  [[nodiscard]] std::uint32_t PartnerOf(std::uint32_t wide_run) const;

  // The words its RankSets have read or written so far.
  [[nodiscard]] std::uint64_t WordAccesses() const {
    return runs_of_two_.WordAccesses() + partners_.WordAccesses();
  }

 private:
  // Whether the last run of 2 or more before the run of rank, which has 2
  // or more, is its partner: partners_ learns it.
  void UpdatePartner(std::uint32_t rank, const RunsByRank& runs);

  bool built_ = false;
  RankSet runs_of_two_{0};
  RankSet partners_{0};
};

inline void PairIndex::Build(const RunsByRank& runs) {
  const std::uint32_t rank_count = runs.RankCount();
  runs_of_two_ = RankSet(rank_count);
  partners_ = RankSet(rank_count);
  built_ = true;
  // A partner lies before its wide run, so one pass finds every one.
  for (std::uint32_t rank = 0; rank < rank_count; ++rank) {
    if (runs.Length(rank) >= 2) runs_of_two_.Insert(rank);
    if (runs.Length(rank) >= kWideLength) UpdatePartner(rank, runs);
  }
}

inline void PairIndex::Grew(std::uint32_t rank, std::size_t old_length,
                            const RunsByRank& runs) {
  if (!Built()) return;
  if (runs.Length(rank) < 2) {
    // Not a run of two yet: it only moves the runs after it.
    const std::uint32_t next = runs_of_two_.FirstFrom(rank + 1);
    if (next != kNoRank) UpdatePartner(next, runs);
    return;
  }
  // A run that became one of two comes between the next run of 2 or more
  // and the last before it, which can no longer be that one's partner.
  if (old_length < 2) runs_of_two_.Insert(rank);
  UpdatePartner(rank, runs);
  const std::uint32_t next = runs_of_two_.FirstFrom(rank + 1);
  if (next != kNoRank) UpdatePartner(next, runs);
}

inline void PairIndex::UpdatePartner(std::uint32_t rank,
                                     const RunsByRank& runs) {
  const std::uint32_t before = runs_of_two_.LastBefore(rank);
  if (before == kNoRank) return;
  const std::size_t length = runs.Length(rank);
  if (length >= kWideLength &&
      runs.PositionOf(rank) - runs.PositionOf(before) <= (length - 1) / 2) {
    partners_.Insert(before);
  } else {
    partners_.Erase(before);
  }
}

inline PairAhead PairIndex::FirstPairFrom(std::uint32_t rank) const {
  PairAhead pair;
  pair.partner = partners_.FirstFrom(rank);
  if (pair.partner != kNoRank)
    pair.wide_run = runs_of_two_.FirstFrom(pair.partner + 1);
  return pair;
}

inline std::uint32_t PairIndex::PartnerOf(std::uint32_t wide_run) const {
  const std::uint32_t before = runs_of_two_.LastBefore(wide_run);
  if (before == kNoRank || partners_.FirstFrom(before) != before)
    return kNoRank;
  return before;
}

}  // namespace reclist
