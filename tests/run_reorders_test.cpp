// The three reorders against the quicksort itself, on lists whose other
// records stand in order around the run.
#include "order/run_reorders.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "tests/reference_record_list.h"

namespace reclist {
namespace {

using Item = std::pair<int, std::uint32_t>;

// The list's quicksort on (rank, record) pairs, comparing ranks only.
void Sort(std::vector<Item>& items) {
  reference::QuickSortBy(
      items, 0, static_cast<int>(items.size()) - 1,
      [](const Item& a, const Item& b) {
        return a.first < b.first ? -1 : a.first > b.first ? 1 : 0;
      });
}

// The records of rank among items, in their order.
std::vector<std::uint32_t> RunOf(const std::vector<Item>& items, int rank) {
  std::vector<std::uint32_t> run;
  for (const auto& [item_rank, id] : items) {
    if (item_rank == rank) run.push_back(id);
  }
  return run;
}

std::vector<std::uint32_t> Numbered(std::size_t length) {
  std::vector<std::uint32_t> run(length);
  std::iota(run.begin(), run.end(), 0u);
  return run;
}

TEST(RunReordersTest, AreWhatTheSortDoesToARunAroundAnAppendedRecord) {
  for (std::size_t k = 1; k <= 40; ++k) {
    // The run alone, and the run before and after a record appended out of
    // order: records 0 .. k-1 of rank 1, then the appended record.
    for (const int appended_rank : {1, 2, 0}) {
      std::vector<Item> items;
      for (std::uint32_t id = 0; id < k; ++id) items.emplace_back(1, id);
      if (appended_rank != 1) items.emplace_back(appended_rank, 1000);
      Sort(items);
      std::vector<std::uint32_t> expected = Numbered(k);
      if (appended_rank == 0) {
        ReorderRunBehind(expected);
      } else {
        ReorderEqualRun(expected);
      }
      EXPECT_EQ(RunOf(items, 1), expected)
          << "length " << k << ", appended rank " << appended_rank;
    }
  }
}

TEST(RunReordersTest, ARunBehindIsEitherReorderedBehindOrRotated) {
  // Runs of 1 to 8 records, all after the appended record: the sort gives
  // each one of the two reorders behind it, and over these layouts some
  // runs get each.
  std::mt19937 random(5);
  int rotated = 0;
  for (int layout = 0; layout < 300; ++layout) {
    std::vector<Item> items;
    std::vector<std::size_t> lengths;
    std::uint32_t id = 0;
    for (int rank = 1; rank <= 12; ++rank) {
      lengths.push_back(1 + random() % 8);
      for (std::size_t i = 0; i < lengths.back(); ++i)
        items.emplace_back(rank, id++);
    }
    items.emplace_back(0, id);
    Sort(items);
    std::uint32_t first = 0;
    for (int rank = 1; rank <= 12; ++rank) {
      const std::size_t k = lengths[static_cast<std::size_t>(rank - 1)];
      std::vector<std::uint32_t> behind = Numbered(k);
      std::vector<std::uint32_t> turned = Numbered(k);
      for (std::uint32_t& member : behind) member += first;
      for (std::uint32_t& member : turned) member += first;
      ReorderRunBehind(behind);
      ReorderRunBehindRotated(turned);
      const std::vector<std::uint32_t> run = RunOf(items, rank);
      if (run == turned && run != behind) ++rotated;
      EXPECT_TRUE(run == behind || run == turned)
          << "layout " << layout << ", rank " << rank;
      first += static_cast<std::uint32_t>(k);
    }
  }
  EXPECT_GT(rotated, 0);
}

TEST(RunReordersTest, ReorderEqualRunTwiceRestoresTheRun) {
  for (std::size_t k = 0; k <= 64; ++k) {
    std::vector<std::uint32_t> run = Numbered(k);
    ReorderEqualRun(run);
    ReorderEqualRun(run);
    EXPECT_EQ(run, Numbered(k)) << "length " << k;
  }
}

}  // namespace
}  // namespace reclist
