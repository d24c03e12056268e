// The pending reorders of eager runs of even length.
//
// A sort gives a run ReorderEqualRun (E) or ReorderRunBehind (B). For a run
// of odd length, the reorders these two generate are (in general) every
// even or every permutation of the run: nothing short names a product of
// many of them. For an even length, two relations hold whatever the length:
// E twice is no reorder, and B twice, written C, commutes with E (and so
// with everything the two generate). Every product of E and B is then
// C^squares followed by a word in which E and B alternate, and such a word
// is named by its first letter and its length. Products of these names are
// a few additions (EvenRunWord::Then), the same for every even length, so
// one lazy tree over the ranks (EvenRunTree) keeps the pending reorders of
// all even eager runs at once, and a sort costs O(log n) tree nodes instead
// of one visit per run. Only when a run is read, grows or is rotated is its
// word carried out, at a cost of its length (three passes, each a power of
// a reorder applied along its cycles), whatever the word's length.
//
// Contract: for every rank r of an even eager run (a run of kEagerLength or
// more records, of even length), the run's true order is its members
// (order/runs_by_rank.h) reordered by the product of the words on the path
// from r's leaf up to the root, leaf first. A run is materialised before it
// grows (SortAround does that for the run it is around): a word pending for
// one length means nothing for another, and a run that turns even starts
// with an empty path.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "order/rank_path_tree.h"
#include "order/reorder_cycles.h"
#include "order/reorder_groups.h"
#include "order/run_reorders.h"
#include "order/runs_by_rank.h"
#include "platform/checked_size.h"

namespace reclist {

// A product of E and B for a run of even length, as C^squares then
// `letters` letters alternating from `first`. Both counts are at most the
// number of sorts a replay makes, which is below 2^32 (records are numbered
// in 32 bits), so their sums do not wrap.
struct EvenRunWord {
  std::uint32_t squares = 0;
  std::uint32_t letters = 0;
  // The first letter; kEqualRun when there are none, so that equal products
  // are equal words.
  Generator first = Generator::kEqualRun;

  [[nodiscard]] static constexpr EvenRunWord Of(Generator letter) {
    return EvenRunWord{0, 1, letter};
  }
  [[nodiscard]] constexpr bool IsUnchanged() const {
    return squares == 0 && letters == 0;
  }
  // This, then next.
  [[nodiscard]] constexpr EvenRunWord Then(EvenRunWord next) const;

  [[nodiscard]] friend constexpr bool operator==(EvenRunWord,
                                                 EvenRunWord) = default;
};

[[nodiscard]] constexpr Generator OtherGenerator(Generator letter) {
  return letter == Generator::kEqualRun ? Generator::kRunBehind
                                        : Generator::kEqualRun;
}

constexpr EvenRunWord EvenRunWord::Then(EvenRunWord next) const {
  const std::uint32_t squares_both = squares + next.squares;
  if (next.letters == 0) return EvenRunWord{squares_both, letters, first};
  if (letters == 0) return EvenRunWord{squares_both, next.letters, next.first};
  const Generator last = letters % 2 == 1 ? first : OtherGenerator(first);
  if (last != next.first)
    return EvenRunWord{squares_both, letters + next.letters, first};
  // The letters meet as equal pairs, last with next.first, then the one
  // before with the one after, and so on, the pairs alternating from last:
  // EE is no reorder, BB is a C.
  const std::uint32_t pairs = std::min(letters, next.letters);
  const std::uint32_t behind_pairs =
      last == Generator::kRunBehind ? (pairs + 1) / 2 : pairs / 2;
  const std::uint32_t squares_after = squares_both + behind_pairs;
  if (letters > pairs)
    return EvenRunWord{squares_after, letters - pairs, first};
  if (next.letters > pairs) {
    return EvenRunWord{
        squares_after, next.letters - pairs,
        pairs % 2 == 1 ? OtherGenerator(next.first) : next.first};
  }
  return EvenRunWord{squares_after, 0, Generator::kEqualRun};
}

// Carries out words on runs of even length: tables, for each length below
// kTabledLength, the cycles of E then B, of B then E and of C, and the tables
// of E, B and of the rotated fix (what turns a B just received into
// ReorderRunBehindRotated). A longer run takes a word of a few letters one
// letter at a time, and otherwise has what its word needs made anew. Apply
// costs the run's length (and the making, k log k, once a length, or once a
// word for a longer run).
class EvenRunReorders {
 public:
  void Apply(EvenRunWord word, std::span<std::uint32_t> run);
  // The run has just received a B: turns it into ReorderRunBehindRotated.
  void FixRotated(std::span<std::uint32_t> run);

 private:
  // What a run of one length needs. A table: place j takes what stood at
  // table[j]. Cycles: each as its length, then its places j, table[j],
  // table[table[j]], ...
  struct OfLength {
    std::vector<std::uint32_t> equal_run, run_behind, rotated_fix;
    std::vector<std::uint32_t> equal_then_behind, behind_then_equal, squared;
  };
  const OfLength& Of(std::size_t length);
  void ApplyLonger(EvenRunWord word, std::span<std::uint32_t> run);
  // The word's letters, C aside.
  void ApplyAlternating(const OfLength& of, EvenRunWord word,
                        std::span<std::uint32_t> run);
  void ApplyTable(std::span<const std::uint32_t> table,
                  std::span<std::uint32_t> run);

  std::vector<OfLength> tabled_ = std::vector<OfLength>(kTabledLength);
  OfLength longer_;
  std::size_t longer_length_ = 0;
  std::vector<std::uint32_t> scratch_;
};

[[nodiscard]] constexpr bool IsEvenEager(std::size_t length) {
  return length >= kEagerLength && length % 2 == 0;
}

// The words pending for the even eager runs, one a node, as a lane of a
// RankPathTree (order/rank_path_tree.h).
class EvenRunLane {
 public:
  void Allocate(std::size_t nodes) { words_.assign(nodes, EvenRunWord{}); }
  [[nodiscard]] static bool Covers(std::size_t length) {
    return IsEvenEager(length);
  }
  [[nodiscard]] bool IsUnchanged(std::size_t node) const {
    return words_[node].IsUnchanged();
  }
  void PushDown(std::size_t node) {
    words_[2 * node] = words_[2 * node].Then(words_[node]);
    words_[2 * node + 1] = words_[2 * node + 1].Then(words_[node]);
    words_[node] = EvenRunWord{};
  }
  void Tag(std::size_t node, Generator letter) {
    words_[node] = words_[node].Then(EvenRunWord::Of(letter));
  }
  void Owe(std::size_t node, Generator letter) {
    words_[node] = EvenRunWord::Of(letter);
  }
  void ApplyAndClear(std::size_t node, std::span<std::uint32_t> run) {
    reorders_.Apply(words_[node], run);
    words_[node] = EvenRunWord{};
  }
  void Clear(std::size_t node) { words_[node] = EvenRunWord{}; }
  void FixRotated(std::span<std::uint32_t> run) { reorders_.FixRotated(run); }
  void DumpNode(std::size_t node, std::string& out) const;

 private:
  std::vector<EvenRunWord> words_;
  EvenRunReorders reorders_;
};

// The pending reorders of the even eager runs: leaves for the ranks with
// room for a run longer than kEagerLength.
using EvenRunTree = RankPathTree<EvenRunLane>;
[[nodiscard]] inline EvenRunTree MakeEvenRunTree(
    std::span<const std::uint32_t> capacity) {
  return EvenRunTree(capacity, kEagerLength + 1, EvenRunLane{});
}

}  // namespace reclist
