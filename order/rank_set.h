// A set of ranks below a bound that finds the nearest member before or
// from a rank in a few word operations, whatever the gaps between members.
//
// Contract: Insert and Erase touch one word per level at most; LastBefore
// and FirstFrom read the rank's own word and, past it, two words per level
// at most (up to the level with a member beside the place, then down). Every
// word read or written is counted (WordAccesses), for the tests that bound the
// searches' work.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "order/rank.h"

namespace reclist {

class RankSet {
  // Words of bits, each access counted: a search that read more words than
  // its levels shows in the count, however it is written.
  class CountedWords {
   public:
    explicit CountedWords(std::size_t count) : words_(count, 0) {}
    [[nodiscard]] std::size_t Size() const { return words_.size(); }
    [[nodiscard]] std::uint64_t operator[](std::size_t at) const {
      ++accesses_;
      return words_[at];
    }
    [[nodiscard]] std::uint64_t& operator[](std::size_t at) {
      ++accesses_;
      return words_[at];
    }
    [[nodiscard]] std::uint64_t Accesses() const { return accesses_; }

   private:
    std::vector<std::uint64_t> words_;
    mutable std::uint64_t accesses_ = 0;
  };

 public:
  // An empty set for the ranks [0, bound); the searches take ranks up to
  // bound.
  explicit RankSet(std::uint32_t bound);

  void Insert(std::uint32_t rank);
  void Erase(std::uint32_t rank);

  // The greatest member below rank, or kNoRank.
  [[nodiscard]] std::uint32_t LastBefore(std::uint32_t rank) const {
    // Most searches end in the rank's own word.
    const std::size_t word = rank / kBits;
    const std::uint64_t below =
        bits_[word] & ((std::uint64_t{1} << (rank % kBits)) - 1);
    if (below != 0) return Highest(word, below);
    return LastBeforeWord(word);
  }
  // The least member that is rank or above it, or kNoRank.
  [[nodiscard]] std::uint32_t FirstFrom(std::uint32_t rank) const {
    const std::size_t word = rank / kBits;
    if (word >= bits_.Size()) return kNoRank;
    const std::uint64_t from =
        bits_[word] & (~std::uint64_t{0} << (rank % kBits));
    if (from != 0) return Lowest(word, from);
    return FirstAfterWord(word);
  }

  // The words read or written so far, by every call.
  [[nodiscard]] std::uint64_t WordAccesses() const;

 private:
  static constexpr std::size_t kBits = 64;
  static std::uint32_t Highest(std::size_t word, std::uint64_t bits) {
    return static_cast<std::uint32_t>(word * kBits + (kBits - 1) -
                                      std::countl_zero(bits));
  }
  static std::uint32_t Lowest(std::size_t word, std::uint64_t bits) {
    return static_cast<std::uint32_t>(word * kBits + std::countr_zero(bits));
  }
  // The nearest member in a word before, or after, the given word.
  [[nodiscard]] std::uint32_t LastBeforeWord(std::size_t word) const;
  [[nodiscard]] std::uint32_t FirstAfterWord(std::size_t word) const;

  // A bit per rank.
  CountedWords bits_;
  // upper_[0] holds a bit for every word of bits_ that has one set, each
  // level after it one for every word of the level before, up to a level of
  // one word.
  std::vector<CountedWords> upper_;
};

}  // namespace reclist
