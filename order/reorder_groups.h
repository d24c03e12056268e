// The reorders that sorts give a short run, as elements of a group.
//
// Every sort of the list gives a run one of two reorders, ReorderEqualRun or
// ReorderRunBehind (order/run_reorders.h), which depend on the run's length
// alone. For a length k, the reorders they generate form a group of
// permutations of k positions, small for the short lengths: a run's pending
// reorders, however many sorts they stand for, are one element of its
// length's group, numbered in a byte (order/pending_tree.h).
//
// Contract: Permutation is a reorder of at most kMostPermuted positions;
// CloseUnder finds a group's elements, breadth first from Unchanged, and is
// the one closure of this code, run by the compiler to check kGroupSizes, at
// run time to make the groups' tables, and by the tests to count the group
// of kPackedLength. ReorderGroups()[k] holds length k's elements and their
// products for every k in [2, kEagerLength) but kPackedLength, whose group
// is too large to number: its reorders are kept as a PackedReorder.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "order/run_reorders.h"

namespace reclist {

// Runs shorter than this have their pending reorders kept as group
// elements; runs this long or longer, eager runs, are reordered at once on
// every sort (their groups are too large to number in general).
inline constexpr std::size_t kEagerLength = 11;
// The one length below kEagerLength whose group (181,440 elements, half of
// 9!) is too large to number in a byte: its pending reorders are kept as the
// permutation itself, packed.
inline constexpr std::size_t kPackedLength = 9;
// The number of elements of each length's group, by length (a run of 0 or 1
// has only Unchanged); checked when this header is compiled, but for
// kPackedLength's, which the tests count.
inline constexpr std::array<std::uint32_t, kEagerLength> kGroupSizes = {
    1, 1, 2, 6, 8, 60, 18, 12, 8, 181'440, 50};
// A bound of the numbered groups, the largest of which has 60 elements (at
// length 5): their numbers fit a byte, and their product tables are at most
// kMaxGroup square.
inline constexpr std::size_t kMaxGroup = 64;

// A reorder of a run of up to kMostPermuted records: element j of the
// result is element At(j) of the run before. Four bits a position in one
// word, so that permutations compare and copy as numbers. Positions past the
// run's length are 0.
class Permutation {
 public:
  static constexpr std::size_t kMostPermuted = 16;

  constexpr Permutation() = default;
  [[nodiscard]] static constexpr Permutation FromBits(std::uint64_t bits) {
    Permutation permutation;
    permutation.bits_ = bits;
    return permutation;
  }
  // What a reorder does to a run of length records.
  template <typename Reorder>
  [[nodiscard]] static constexpr Permutation Of(std::size_t length,
                                                Reorder reorder) {
    std::array<std::uint32_t, kMostPermuted> run{};
    std::iota(run.begin(), run.end(), 0u);
    reorder(std::span<std::uint32_t>(run).first(length));
    Permutation permutation;
    for (std::size_t j = 0; j < length; ++j) permutation.Set(j, run[j]);
    return permutation;
  }
  [[nodiscard]] static constexpr Permutation Unchanged(std::size_t length) {
    return Of(length, [](std::span<std::uint32_t>) {});
  }

  [[nodiscard]] constexpr std::size_t At(std::size_t j) const {
    return static_cast<std::size_t>((bits_ >> (kBits * j)) & kMask);
  }
  [[nodiscard]] constexpr std::uint64_t Bits() const { return bits_; }
  // This, then next.
  [[nodiscard]] constexpr Permutation Then(Permutation next,
                                           std::size_t length) const {
    Permutation product;
    for (std::size_t j = 0; j < length; ++j) product.Set(j, At(next.At(j)));
    return product;
  }
  // What undoes this.
  [[nodiscard]] constexpr Permutation Inverse(std::size_t length) const {
    Permutation inverse;
    for (std::size_t j = 0; j < length; ++j) inverse.Set(At(j), j);
    return inverse;
  }
  // Reorders run; scratch is room for a copy.
  void ApplyTo(std::span<std::uint32_t> run,
               std::vector<std::uint32_t>& scratch) const {
    scratch.assign(run.begin(), run.end());
    for (std::size_t j = 0; j < run.size(); ++j) run[j] = scratch[At(j)];
  }

  [[nodiscard]] friend constexpr auto operator<=>(Permutation,
                                                  Permutation) = default;

 private:
  static constexpr unsigned kBits = 4;
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  static_assert(kMostPermuted * kBits == 64, "a permutation fills its word");

  constexpr void Set(std::size_t j, std::size_t at) {
    bits_ &= ~(kMask << (kBits * j));
    bits_ |= std::uint64_t{at} << (kBits * j);
  }

  std::uint64_t bits_ = 0;
};
static_assert(kEagerLength - 1 <= Permutation::kMostPermuted,
              "a permutation holds every run below the eager length");

// The two reorders a sort gives a run, numbered as the generators of its
// group.
enum class Generator : std::uint8_t { kEqualRun, kRunBehind };

[[nodiscard]] constexpr std::array<Permutation, 2> GeneratorsOf(
    std::size_t length) {
  return {Permutation::Of(length, ReorderEqualRun),
          Permutation::Of(length, ReorderRunBehind)};
}

// What turns a run reordered by ReorderRunBehind into one reordered by
// ReorderRunBehindRotated, applied after it.
[[nodiscard]] constexpr Permutation RotateFixOf(std::size_t length) {
  return GeneratorsOf(length)[1].Inverse(length).Then(
      Permutation::Of(length, ReorderRunBehindRotated), length);
}

// A set of permutations, for the closure: a fixed room of Capacity, looked
// through from the start, usable by the compiler.
template <std::size_t Capacity>
class FixedPermutationSet {
 public:
  [[nodiscard]] constexpr std::size_t Size() const { return size_; }
  [[nodiscard]] constexpr Permutation At(std::size_t i) const {
    return elements_[i];
  }
  // Whether p was new; false also when the set is full, which Full tells.
  constexpr bool Insert(Permutation p) {
    const auto end = elements_.begin() + static_cast<std::ptrdiff_t>(size_);
    if (std::find(elements_.begin(), end, p) != end) return false;
    if (size_ == Capacity) {
      full_ = true;
      return false;
    }
    elements_[size_++] = p;
    return true;
  }
  [[nodiscard]] constexpr bool Full() const { return full_; }

 private:
  std::array<Permutation, Capacity> elements_{};
  std::size_t size_ = 0;
  bool full_ = false;
};

// The closure: puts into elements every product of the generators, starting
// from Unchanged; for each element in the order found, each generator after
// it. Element 0 is Unchanged. Stops early, returning false, when elements is
// full. Elements: Size(), At(i), Insert(p) (whether new) and Full().
template <typename Elements>
constexpr bool CloseUnder(std::span<const Permutation> generators,
                          std::size_t length, Elements& elements) {
  elements.Insert(Permutation::Unchanged(length));
  for (std::size_t i = 0; i < elements.Size(); ++i) {
    for (const Permutation generator : generators) {
      elements.Insert(elements.At(i).Then(generator, length));
      if (elements.Full()) return false;
    }
  }
  return true;
}

// The size of length's group, found by the closure; kMaxGroup + 1 when it
// has more than kMaxGroup elements.
[[nodiscard]] constexpr std::size_t CountGroup(std::size_t length) {
  FixedPermutationSet<kMaxGroup> elements;
  const std::array<Permutation, 2> generators = GeneratorsOf(length);
  if (!CloseUnder(std::span<const Permutation>(generators), length, elements))
    return kMaxGroup + 1;
  return elements.Size();
}

namespace group_check {
consteval bool NumberedGroupsAreAsCounted() {
  for (std::size_t length = 0; length < kEagerLength; ++length) {
    if (length == kPackedLength) continue;
    if (CountGroup(length) != kGroupSizes[length]) return false;
  }
  return true;
}
}  // namespace group_check
static_assert(group_check::NumberedGroupsAreAsCounted(),
              "kGroupSizes holds the group of every numbered length, and "
              "each fits in kMaxGroup");
static_assert(CountGroup(kPackedLength) > kMaxGroup,
              "the group of kPackedLength is too large to number");

// One numbered length's group: its elements, numbered as the closure finds
// them (0 is Unchanged), with their products.
struct ReorderGroup {
  std::vector<Permutation> elements;
  // then[a][b]: a, then b.
  std::array<std::array<std::uint8_t, kMaxGroup>, kMaxGroup> then{};
  // The numbers of the generators, by Generator.
  std::array<std::uint8_t, 2> generator{};
  Permutation rotate_fix;

  [[nodiscard]] static ReorderGroup Make(std::size_t length) {
    ReorderGroup group;
    const std::array<Permutation, 2> generators = GeneratorsOf(length);
    FixedPermutationSet<kMaxGroup> found;
    CloseUnder(std::span<const Permutation>(generators), length, found);
    for (std::size_t i = 0; i < found.Size(); ++i)
      group.elements.push_back(found.At(i));
    // The elements by permutation, for their products' numbers.
    std::vector<std::pair<Permutation, std::uint8_t>> index;
    for (std::size_t i = 0; i < group.elements.size(); ++i)
      index.emplace_back(group.elements[i], static_cast<std::uint8_t>(i));
    std::sort(index.begin(), index.end());
    auto number = [&](Permutation p) {
      return std::lower_bound(index.begin(), index.end(),
                              std::pair<Permutation, std::uint8_t>{p, 0})
          ->second;
    };
    for (std::size_t a = 0; a < group.elements.size(); ++a) {
      for (std::size_t b = 0; b < group.elements.size(); ++b) {
        group.then[a][b] =
            number(group.elements[a].Then(group.elements[b], length));
      }
    }
    group.generator = {number(generators[0]), number(generators[1])};
    group.rotate_fix = RotateFixOf(length);
    return group;
  }
};

// The groups of every numbered length, by length (empty for 0, 1 and
// kPackedLength); made on first use.
[[nodiscard]] inline const std::vector<ReorderGroup>& ReorderGroups() {
  static const std::vector<ReorderGroup> groups = [] {
    std::vector<ReorderGroup> made(kEagerLength);
    for (std::size_t length = 2; length < kEagerLength; ++length) {
      if (length != kPackedLength) made[length] = ReorderGroup::Make(length);
    }
    return made;
  }();
  return groups;
}

// A pending reorder of a run of kPackedLength: the permutation's bits XOR
// those of Unchanged, so that 0 is "leave as it is".
class PackedReorder {
 public:
  constexpr PackedReorder() = default;
  [[nodiscard]] static constexpr PackedReorder Of(Permutation p) {
    return PackedReorder(p.Bits() ^ kUnchanged);
  }
  [[nodiscard]] constexpr bool IsUnchanged() const { return stored_ == 0; }
  [[nodiscard]] constexpr Permutation Unpacked() const {
    return Permutation::FromBits(stored_ ^ kUnchanged);
  }
  // This, then next.
  [[nodiscard]] constexpr PackedReorder Then(PackedReorder next) const {
    if (next.IsUnchanged()) return *this;
    return Of(Unpacked().Then(next.Unpacked(), kPackedLength));
  }
  [[nodiscard]] friend constexpr bool operator==(PackedReorder,
                                                 PackedReorder) = default;

 private:
  static constexpr std::uint64_t kUnchanged =
      Permutation::Unchanged(kPackedLength).Bits();
  constexpr explicit PackedReorder(std::uint64_t stored) : stored_(stored) {}
  std::uint64_t stored_ = 0;
};

// The generators and the rotated fix of kPackedLength, packed.
struct PackedReorders {
  std::array<PackedReorder, 2> generator;
  Permutation rotate_fix;
};
inline constexpr PackedReorders kPackedReorders = {
    {PackedReorder::Of(GeneratorsOf(kPackedLength)[0]),
     PackedReorder::Of(GeneratorsOf(kPackedLength)[1])},
    RotateFixOf(kPackedLength)};

}  // namespace reclist
