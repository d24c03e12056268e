// The replay against the sort itself: after appending records of random
// ranks one by one, the list holds the records in exactly the order that
// running the list's quicksort after every append leaves.
#include "record_list/run_replay.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "tests/reference_record_list.h"

namespace reclist {
namespace {

// The list's quicksort on (rank, record) pairs, comparing ranks only.
void QuickSort(std::vector<std::pair<int, std::uint32_t>>& items, int left,
               int right) {
  reference::QuickSortBy(items, left, right, [](const auto& a, const auto& b) {
    return a.first < b.first ? -1 : a.first > b.first ? 1 : 0;
  });
}

struct Shape {
  const char* name;
  int records;
  // Records per rank are drawn from 1 to this.
  int longest_run;
  enum Arrival { kRandom, kReversed, kBlocks, kInOrder } arrival;
};

std::vector<int> Ranks(const Shape& shape, std::mt19937& random) {
  std::vector<int> ranks;
  for (int rank = 0; static_cast<int>(ranks.size()) < shape.records; ++rank) {
    const int length = 1 + static_cast<int>(random() % shape.longest_run);
    ranks.insert(ranks.end(), static_cast<std::size_t>(length), rank);
  }
  ranks.resize(static_cast<std::size_t>(shape.records));
  switch (shape.arrival) {
    case Shape::kRandom:
      std::shuffle(ranks.begin(), ranks.end(), random);
      break;
    case Shape::kReversed:
      std::reverse(ranks.begin(), ranks.end());
      break;
    case Shape::kBlocks:
      // Sorted blocks of 10 in random block order.
      for (std::size_t block = ranks.size() / 10; block > 1; --block) {
        const std::size_t other = random() % block;
        std::swap_ranges(
            ranks.begin() + static_cast<std::ptrdiff_t>(10 * (block - 1)),
            ranks.begin() + static_cast<std::ptrdiff_t>(10 * block),
            ranks.begin() + static_cast<std::ptrdiff_t>(10 * other));
      }
      break;
    case Shape::kInOrder:
      break;
  }
  return ranks;
}

TEST(RunReplayTest, GivesTheOrderOfASortAfterEveryAppend) {
  const Shape shapes[] = {
      {"singles and pairs", 400, 2, Shape::kRandom},
      {"runs up to 4", 400, 4, Shape::kRandom},
      {"runs up to 8, across the eager length", 500, 12, Shape::kRandom},
      {"long runs", 300, 40, Shape::kRandom},
      {"reversed", 300, 6, Shape::kReversed},
      {"sorted blocks", 400, 5, Shape::kBlocks},
      {"in order", 300, 9, Shape::kInOrder},
      {"one run", 200, 1000, Shape::kRandom},
  };
  for (const Shape& shape : shapes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 random(seed);
      const std::vector<int> ranks = Ranks(shape, random);
      const int rank_count =
          ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end()) + 1;
      std::vector<std::uint32_t> capacity(static_cast<std::size_t>(rank_count));
      for (const int rank : ranks) ++capacity[static_cast<std::size_t>(rank)];
      RunReplay replay(static_cast<std::uint32_t>(rank_count), capacity);
      std::vector<std::pair<int, std::uint32_t>> sorted;
      for (std::size_t i = 0; i < ranks.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i);
        sorted.emplace_back(ranks[i], id);
        QuickSort(sorted, 0, static_cast<int>(sorted.size()) - 1);
        replay.AppendAndSort(static_cast<std::uint32_t>(ranks[i]), id);
        // Looking at the order brings every pending reorder up to date, so
        // look only now and then, and at the end.
        if (i + 1 < ranks.size() && random() % 29 != 0) continue;
        std::vector<std::uint32_t> order;
        replay.WriteOrderTo(order);
        std::vector<std::uint32_t> expected;
        for (const auto& [rank, record] : sorted) expected.push_back(record);
        ASSERT_EQ(order, expected)
            << shape.name << ", seed " << seed << ", after " << i + 1;
      }
    }
  }
}

TEST(RunReplayTest, StartsFromRecordsPlacedInOrder) {
  // Records placed without sorting, as a list that is in order already,
  // then records appended out of order.
  std::mt19937 random(7);
  const std::vector<int> first = {0, 0, 0, 2, 2, 3, 3, 3, 3, 3, 5};
  const std::vector<int> later = {1, 3, 0, 4, 3, 2, 5, 0, 3};
  std::vector<std::uint32_t> capacity(6);
  for (const int rank : first) ++capacity[static_cast<std::size_t>(rank)];
  for (const int rank : later) ++capacity[static_cast<std::size_t>(rank)];
  RunReplay replay(6, capacity);
  std::vector<std::pair<int, std::uint32_t>> sorted;
  std::uint32_t id = 0;
  for (const int rank : first) {
    replay.Place(static_cast<std::uint32_t>(rank), id);
    sorted.emplace_back(rank, id++);
  }
  for (const int rank : later) {
    replay.AppendAndSort(static_cast<std::uint32_t>(rank), id);
    sorted.emplace_back(rank, id++);
    QuickSort(sorted, 0, static_cast<int>(sorted.size()) - 1);
  }
  std::vector<std::uint32_t> order;
  replay.WriteOrderTo(order);
  std::vector<std::uint32_t> expected;
  for (const auto& [rank, record] : sorted) expected.push_back(record);
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace reclist
