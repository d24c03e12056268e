// The set of ranks against std::set: the nearest member before and from
// every rank, across word and level boundaries, while members come and go.
#include "order/rank_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace reclist {
namespace {

std::uint32_t LastBefore(const std::set<std::uint32_t>& set,
                         std::uint32_t rank) {
  const auto it = set.lower_bound(rank);
  if (it == set.begin()) return kNoRank;
  return *std::prev(it);
}

std::uint32_t FirstFrom(const std::set<std::uint32_t>& set,
                        std::uint32_t rank) {
  const auto it = set.lower_bound(rank);
  if (it == set.end()) return kNoRank;
  return *it;
}

TEST(RankSetTest, FindsTheNearestMembersAsAnOrderedSetDoes) {
  struct Case {
    std::uint32_t bound;
    int members;  // how many ranks to insert before erasing some
  };
  // One word, a word and a bit, two levels, three levels; sparse and dense.
  const Case cases[] = {{1, 1},    {63, 5},      {64, 64},     {65, 3},
                        {4096, 2}, {4097, 4000}, {300'000, 3}, {300'000, 5000}};
  for (const Case& c : cases) {
    std::mt19937 random(c.bound + static_cast<std::uint32_t>(c.members));
    RankSet ranks(c.bound);
    std::set<std::uint32_t> expected;
    auto check = [&](std::uint32_t rank) {
      ASSERT_EQ(ranks.LastBefore(rank), LastBefore(expected, rank))
          << "bound " << c.bound << ", before " << rank;
      ASSERT_EQ(ranks.FirstFrom(rank), FirstFrom(expected, rank))
          << "bound " << c.bound << ", from " << rank;
    };
    auto check_around = [&](std::uint32_t rank) {
      for (std::uint32_t near = rank > 0 ? rank - 1 : 0;
           near <= rank + 1 && near <= c.bound; ++near) {
        check(near);
      }
    };
    check(0);
    check(c.bound);
    for (int i = 0; i < c.members; ++i) {
      const std::uint32_t rank = random() % c.bound;
      ranks.Insert(rank);
      expected.insert(rank);
      check_around(rank);
      check(random() % (c.bound + 1));
    }
    // Erase about half, each one checked around and at random places.
    for (auto it = expected.begin(); it != expected.end();) {
      if (random() % 2 == 0) {
        ++it;
        continue;
      }
      const std::uint32_t rank = *it;
      ranks.Erase(rank);
      it = expected.erase(it);
      check_around(rank);
      check(random() % (c.bound + 1));
    }
    check(0);
    check(c.bound);
  }
}

TEST(RankSetTest, ReadsAFewWordsPerSearchWhateverTheGaps) {
  // 300,000 ranks are 4,688 words under three levels: a search reads its
  // own word, one word a level up and one a level down at most, and the
  // word it ends in, however far the nearest member lies.
  constexpr std::uint64_t kMostWords = 1 + 3 + 2 + 1;
  RankSet ranks(300'000);
  for (const std::uint32_t rank : {3u, 150'000u, 299'990u}) ranks.Insert(rank);
  std::mt19937 random(5);
  for (int i = 0; i < 1000; ++i) {
    const std::uint32_t rank = random() % 300'001;
    std::uint64_t before = ranks.WordAccesses();
    (void)ranks.FirstFrom(rank);
    EXPECT_LE(ranks.WordAccesses() - before, kMostWords) << "from " << rank;
    before = ranks.WordAccesses();
    (void)ranks.LastBefore(rank);
    EXPECT_LE(ranks.WordAccesses() - before, kMostWords) << "before " << rank;
  }
}

}  // namespace
}  // namespace reclist
