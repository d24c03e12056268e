#include "order/rank_set.h"

namespace reclist {

RankSet::RankSet(std::uint32_t bound)
    // A bit for bound itself too, so that LastBefore(bound) needs no test.
    : bits_(std::size_t{bound} / kBits + 1) {
  for (std::size_t words = bits_.Size(); words > 1;) {
    words = (words + kBits - 1) / kBits;
    upper_.emplace_back(words);
  }
}

void RankSet::Insert(std::uint32_t rank) {
  std::size_t at = rank / kBits;
  const bool had_members = bits_[at] != 0;
  bits_[at] |= std::uint64_t{1} << (rank % kBits);
  if (had_members) return;  // the levels above know this word already
  for (CountedWords& level : upper_) {
    std::uint64_t& word = level[at / kBits];
    const bool word_had_members = word != 0;
    word |= std::uint64_t{1} << (at % kBits);
    if (word_had_members) return;
    at /= kBits;
  }
}

void RankSet::Erase(std::uint32_t rank) {
  std::size_t at = rank / kBits;
  bits_[at] &= ~(std::uint64_t{1} << (rank % kBits));
  if (bits_[at] != 0) return;  // the word still has members
  for (CountedWords& level : upper_) {
    std::uint64_t& word = level[at / kBits];
    word &= ~(std::uint64_t{1} << (at % kBits));
    if (word != 0) return;
    at /= kBits;
  }
}

std::uint64_t RankSet::WordAccesses() const {
  std::uint64_t words = bits_.Accesses();
  for (const CountedWords& level : upper_) words += level.Accesses();
  return words;
}

std::uint32_t RankSet::LastBeforeWord(std::size_t word) const {
  // Up the levels until one has a member before the place, then down along
  // the greatest members.
  std::size_t at = word;
  std::size_t level = 0;
  for (;; ++level) {
    if (level == upper_.size()) return kNoRank;
    const std::size_t above = at / kBits;
    const std::uint64_t below =
        upper_[level][above] & ((std::uint64_t{1} << (at % kBits)) - 1);
    if (below != 0) {
      at = Highest(above, below);
      break;
    }
    at = above;
  }
  while (level-- > 0) at = Highest(at, upper_[level][at]);
  return Highest(at, bits_[at]);
}

std::uint32_t RankSet::FirstAfterWord(std::size_t word) const {
  // As LastBeforeWord, the other way.
  std::size_t at = word + 1;
  std::size_t level = 0;
  for (;; ++level) {
    if (level == upper_.size()) return kNoRank;
    const std::size_t above = at / kBits;
    if (above >= upper_[level].Size()) return kNoRank;
    const std::uint64_t from =
        upper_[level][above] & (~std::uint64_t{0} << (at % kBits));
    if (from != 0) {
      at = Lowest(above, from);
      break;
    }
    at = above + 1;
  }
  while (level-- > 0) at = Lowest(at, upper_[level][at]);
  return Lowest(at, bits_[at]);
}

}  // namespace reclist
