#include "order/rank_set.h"

#include <bit>
#include <cstddef>

namespace reclist {

namespace {

constexpr std::size_t kBits = 64;

}  // namespace

RankSet::RankSet(std::uint32_t bound) {
  // A bit for bound itself too, so that LastBefore(bound) needs no test.
  std::size_t words = std::size_t{bound} / kBits + 1;
  do {
    levels_.emplace_back(words, 0);
    words = (words + kBits - 1) / kBits;
  } while (levels_.back().size() > 1);
}

void RankSet::Insert(std::uint32_t rank) {
  std::size_t at = rank;
  for (std::vector<std::uint64_t>& level : levels_) {
    std::uint64_t& word = level[at / kBits];
    const std::uint64_t bit = std::uint64_t{1} << (at % kBits);
    const bool had_members = word != 0;
    word |= bit;
    if (had_members) return;  // the levels above know this word already
    at /= kBits;
  }
}

void RankSet::Erase(std::uint32_t rank) {
  std::size_t at = rank;
  for (std::vector<std::uint64_t>& level : levels_) {
    std::uint64_t& word = level[at / kBits];
    word &= ~(std::uint64_t{1} << (at % kBits));
    if (word != 0) return;  // the word still has members
    at /= kBits;
  }
}

std::optional<std::uint32_t> RankSet::LastBefore(std::uint32_t rank) const {
  // Up the levels until one has a member below the place, then down along
  // the greatest members.
  std::size_t at = rank;
  std::size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size()) return std::nullopt;
    const std::size_t word = at / kBits;
    const std::uint64_t below =
        levels_[level][word] & ((std::uint64_t{1} << (at % kBits)) - 1);
    if (below != 0) {
      at = word * kBits + (kBits - 1) - std::countl_zero(below);
      break;
    }
    at = word;
  }
  while (level-- > 0) {
    at = at * kBits + (kBits - 1) - std::countl_zero(levels_[level][at]);
  }
  return static_cast<std::uint32_t>(at);
}

std::optional<std::uint32_t> RankSet::FirstFrom(std::uint32_t rank) const {
  // As LastBefore, the other way.
  std::size_t at = rank;
  std::size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size()) return std::nullopt;
    const std::size_t word = at / kBits;
    if (word >= levels_[level].size()) return std::nullopt;
    const std::uint64_t above =
        levels_[level][word] & (~std::uint64_t{0} << (at % kBits));
    if (above != 0) {
      at = word * kBits + std::countr_zero(above);
      break;
    }
    at = word + 1;
  }
  while (level-- > 0) {
    at = at * kBits + std::countr_zero(levels_[level][at]);
  }
  return static_cast<std::uint32_t>(at);
}

}  // namespace reclist
