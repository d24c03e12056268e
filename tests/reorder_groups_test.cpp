// The reorder groups against a plain implementation: permutations as
// vectors, reorders applied to runs.
#include "order/reorder_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <unordered_set>
#include <vector>

#include "order/run_reorders.h"

namespace reclist {
namespace {

std::vector<std::uint32_t> Numbered(std::size_t length) {
  std::vector<std::uint32_t> run(length);
  std::iota(run.begin(), run.end(), 100u);
  return run;
}

// The run reordered by p, plainly.
std::vector<std::uint32_t> Applied(Permutation p,
                                   std::vector<std::uint32_t> run) {
  const std::vector<std::uint32_t> before = run;
  for (std::size_t j = 0; j < run.size(); ++j) run[j] = before[p.At(j)];
  return run;
}

// Every permutation found, with a hash for the 181,440 of kPackedLength.
class HashedPermutationSet {
 public:
  [[nodiscard]] std::size_t Size() const { return elements_.size(); }
  [[nodiscard]] Permutation At(std::size_t i) const { return elements_[i]; }
  bool Insert(Permutation p) {
    if (!seen_.insert(p.Bits()).second) return false;
    elements_.push_back(p);
    return true;
  }
  [[nodiscard]] bool Full() const { return false; }

 private:
  std::vector<Permutation> elements_;
  std::unordered_set<std::uint64_t> seen_;
};

TEST(ReorderGroupsTest, HaveTheSizesThePendingTreeIsBuiltFor) {
  // The compiler checks all but kPackedLength's, whose size is what keeps
  // it apart.
  for (std::size_t length = 0; length < kEagerLength; ++length) {
    HashedPermutationSet elements;
    const std::array<Permutation, 3> generators = GeneratorsOf(length);
    EXPECT_TRUE(
        CloseUnder(std::span<const Permutation>(generators), length, elements));
    EXPECT_EQ(elements.Size(), kGroupSizes[length]) << "length " << length;
  }
}

TEST(ReorderGroupsTest, ProductsAndFixesAreThoseOfTheReorders) {
  const std::vector<ReorderGroup>& groups = ReorderGroups();
  for (std::size_t length = 2; length < kEagerLength; ++length) {
    if (length == kPackedLength) continue;
    const ReorderGroup& group = groups[length];
    ASSERT_EQ(group.elements.size(), kGroupSizes[length]);
    EXPECT_EQ(group.elements[0], Permutation::Unchanged(length));
    // Each element, then each other, is their product's number.
    for (std::size_t a = 0; a < group.elements.size(); ++a) {
      for (std::size_t b = 0; b < group.elements.size(); ++b) {
        const std::vector<std::uint32_t> plain = Applied(
            group.elements[b], Applied(group.elements[a], Numbered(length)));
        EXPECT_EQ(Applied(group.elements[group.then[a][b]], Numbered(length)),
                  plain)
            << "length " << length << ", " << a << " then " << b;
      }
    }
    // Each element's inverse undoes it.
    for (std::size_t a = 0; a < group.elements.size(); ++a) {
      EXPECT_EQ(Applied(group.elements[group.inverse[a]],
                        Applied(group.elements[a], Numbered(length))),
                Numbered(length))
          << "length " << length << ", " << a;
    }
    // The generators are the reorders, and the fix turns one behind into a
    // rotated one.
    std::vector<std::uint32_t> equal = Numbered(length);
    ReorderEqualRun(equal);
    EXPECT_EQ(Applied(group.elements[group.generator[0]], Numbered(length)),
              equal);
    std::vector<std::uint32_t> behind = Numbered(length);
    ReorderRunBehind(behind);
    EXPECT_EQ(Applied(group.elements[group.generator[1]], Numbered(length)),
              behind);
    std::vector<std::uint32_t> rotated = Numbered(length);
    ReorderRunBehindRotated(rotated);
    EXPECT_EQ(Applied(group.rotate_fix, behind), rotated);
    if (length > kLongestRotatedNumbered) continue;
    EXPECT_EQ(group.elements[group.rotate_fix_element], group.rotate_fix)
        << "length " << length;
    // Only the fix of a run of two, a swap, commutes with every element.
    EXPECT_EQ(group.rotate_fix_commutes, length == 2) << "length " << length;
  }
}

TEST(ReorderGroupsTest, PackedReordersComposeAsTheReorders) {
  // A few hundred sorts' reorders of a run of kPackedLength, kept packed
  // and carried out on the run alike.
  std::vector<std::uint32_t> run = Numbered(kPackedLength);
  const std::vector<std::uint32_t> start = run;
  PackedReorder pending;
  EXPECT_TRUE(pending.IsUnchanged());
  for (unsigned step = 0; step < 300; ++step) {
    const bool behind = (step * 7 + step / 3) % 5 < 2;
    if (behind) {
      ReorderRunBehind(run);
    } else {
      ReorderEqualRun(run);
    }
    pending = pending.Then(kPackedReorders.generator[behind ? 1 : 0]);
    EXPECT_EQ(Applied(pending.Unpacked(), start), run) << "step " << step;
  }
  std::vector<std::uint32_t> behind = Numbered(kPackedLength);
  ReorderRunBehind(behind);
  std::vector<std::uint32_t> rotated = Numbered(kPackedLength);
  ReorderRunBehindRotated(rotated);
  EXPECT_EQ(Applied(kPackedReorders.rotate_fix, behind), rotated);
}

}  // namespace
}  // namespace reclist
