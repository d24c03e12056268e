// The replay against the sort itself: after appending records of random
// ranks one by one, the list holds the records in exactly the order that
// running the list's quicksort after every append leaves.
#include "order/run_replay.h"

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
  // Records per rank are drawn from shortest_run to longest_run; with
  // tie_percent below 100, only that share of the records stand in such
  // runs, the others alone.
  int longest_run;
  enum Arrival { kRandom, kReversed, kBlocks, kInOrder } arrival;
  int shortest_run = 1;
  int tie_percent = 100;
  // Whether to compare after every append rather than now and then.
  enum Check { kNowAndThen, kEveryAppend } check = kNowAndThen;
};

// Under the address sanitizer the sort runs some twenty times slower; there
// the lists are shorter.
int Scaled(int records) {
#if defined(__SANITIZE_ADDRESS__)
  return records / 4;
#else
  return records;
#endif
}

std::vector<int> Ranks(const Shape& shape, std::mt19937& random) {
  const int records = Scaled(shape.records);
  const int spread = shape.longest_run - shape.shortest_run + 1;
  // The chance of a run, so that tie_percent of the records stand in runs.
  const double mean = (shape.shortest_run + shape.longest_run) / 2.0;
  const double share = shape.tie_percent / 100.0;
  const double run_chance =
      shape.tie_percent >= 100 ? 1 : share / (mean * (1 - share) + share);
  std::bernoulli_distribution in_run(run_chance);
  std::vector<int> ranks;
  for (int rank = 0; static_cast<int>(ranks.size()) < records; ++rank) {
    const int length = in_run(random) ? shape.shortest_run +
                                            static_cast<int>(random() % spread)
                                      : 1;
    ranks.insert(ranks.end(), static_cast<std::size_t>(length), rank);
  }
  ranks.resize(static_cast<std::size_t>(records));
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
      // Where the side walks go below runs of 5 and more: every length from
      // 2 to 40 next to every other, and ties as in lists with many.
      {"runs of 2 to 40, checked after every append", 600, 40, Shape::kRandom,
       2, 100, Shape::kEveryAppend},
      {"runs of 2 to 9, checked after every append", 600, 9, Shape::kRandom, 2,
       100, Shape::kEveryAppend},
      {"runs of 5 and 6, checked after every append", 500, 6, Shape::kRandom, 5,
       100, Shape::kEveryAppend},
      {"runs of 2 to 40 among singles", 2000, 40, Shape::kRandom, 2, 50},
      {"30% in runs of 5 to 10", 2000, 10, Shape::kRandom, 5, 30},
      {"30% in runs of 2 to 5", 2000, 5, Shape::kRandom, 2, 30},
      {"runs of 2 to 40, reversed", 600, 40, Shape::kReversed, 2, 100,
       Shape::kEveryAppend},
      {"30% in runs of 11 to 40", 3000, 40, Shape::kRandom, 11, 30},
      {"two runs", 2000, 1000, Shape::kRandom, 1000},
      {"three runs", 2001, 667, Shape::kRandom, 667},
  };
  for (const Shape& shape : shapes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 random(seed);
      const std::vector<int> ranks = Ranks(shape, random);
      const int rank_count =
          ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end()) + 1;
      std::vector<std::uint32_t> capacity(static_cast<std::size_t>(rank_count));
      for (const int rank : ranks) ++capacity[static_cast<std::size_t>(rank)];
      // Odd seeds with a tree for every odd eager length, so that runs move
      // between every way of keeping their reorders as they grow.
      RunReplay replay(static_cast<std::uint32_t>(rank_count), capacity,
                       seed % 2 == 1 ? RunReplay::OddTrees::kForEveryLength
                                     : RunReplay::OddTrees::kWherePaying);
      std::vector<std::pair<int, std::uint32_t>> sorted;
      for (std::size_t i = 0; i < ranks.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i);
        sorted.emplace_back(ranks[i], id);
        QuickSort(sorted, 0, static_cast<int>(sorted.size()) - 1);
        replay.AppendAndSort(static_cast<std::uint32_t>(ranks[i]), id);
        // Looking at the order brings every pending reorder up to date, so
        // look only now and then, and at the end.
        if (i + 1 < ranks.size() && shape.check == Shape::kNowAndThen &&
            random() % 29 != 0) {
          continue;
        }
        std::vector<std::uint32_t> order;
        replay.WriteOrderTo(order);
        std::vector<std::uint32_t> expected;
        for (const auto& [rank, record] : sorted) expected.push_back(record);
        if (order != expected) {
          // One failure per shape and seed, so that a fault shows how much
          // it breaks.
          ADD_FAILURE() << shape.name << ", seed " << seed << ": differs after "
                        << i + 1 << " of " << ranks.size() << " records";
          break;
        }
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

// The work of one load, per record appended, for a shape of ranks in the
// order they arrive.
struct WorkPerRecord {
  double walk_turns;
  double ranks_stepped;
  double tree_nodes;
  double eager_tree_nodes;
  double records_moved;
};

WorkPerRecord ReplayWorkOf(const Shape& shape, unsigned seed,
                           RunReplay::OddTrees odd_trees) {
  std::mt19937 random(seed);
  Shape unscaled = shape;
  std::vector<int> ranks = Ranks(unscaled, random);
  const int rank_count = *std::max_element(ranks.begin(), ranks.end()) + 1;
  std::vector<std::uint32_t> capacity(static_cast<std::size_t>(rank_count));
  for (const int rank : ranks) ++capacity[static_cast<std::size_t>(rank)];
  RunReplay replay(static_cast<std::uint32_t>(rank_count), capacity, odd_trees);
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    replay.AppendAndSort(static_cast<std::uint32_t>(ranks[i]),
                         static_cast<std::uint32_t>(i));
  }
  const ReplayWork work = replay.Work();
  const auto per = [&](std::uint64_t count) {
    return static_cast<double>(count) / static_cast<double>(work.appends);
  };
  return {per(work.walk_turns), per(work.ranks_stepped), per(work.tree_nodes),
          per(work.eager_tree_nodes), per(work.records_moved)};
}

TEST(RunReplayTest, WorkPerRecordStaysWithinItsBoundForEveryShape) {
  // Bounds a little above what each shape takes today, per record appended,
  // as the mean of three seeds. The pending tree's nodes grow with log n;
  // a side walk that went on where no rotated run can lie, or a step that
  // counted through the list, would take many times more.
  struct Bounded {
    Shape shape;
    WorkPerRecord most;
    RunReplay::OddTrees odd_trees = RunReplay::OddTrees::kWherePaying;
  };
  const Bounded shapes[] = {
      {{"30% in runs of 2 to 5", 20000, 5, Shape::kRandom, 2, 30},
       {21, 49, 26, 0, 2.5}},
      {{"30% in runs of 5 to 10", 20000, 10, Shape::kRandom, 5, 30},
       {23, 59, 24, 0, 4}},
      {{"1% in pairs", 20000, 2, Shape::kRandom, 2, 1}, {1, 1, 17, 0, 1.5}},
      {{"runs of 2 to 40 among singles", 5000, 40, Shape::kRandom, 2, 50},
       {19, 53, 18, 17, 75}},
      {{"runs of 5 and 6", 5000, 6, Shape::kRandom, 5, 100},
       {19, 57, 23, 0, 7}},
      {{"reversed, runs up to 6", 5000, 6, Shape::kReversed},
       {37, 103, 27, 0, 4}},
      {{"sorted blocks, runs up to 5", 5000, 5, Shape::kBlocks},
       {25.5, 69, 26, 0, 3.5}},
      {{"30% in runs of 11 to 20", 20000, 20, Shape::kRandom, 11, 30},
       {22, 63, 22, 21, 120}},
      {{"30% in runs of 20 to 200", 20000, 200, Shape::kRandom, 20, 30},
       {19, 55, 15, 15, 225}},
      {{"two runs", 20000, 10000, Shape::kRandom, 10000},
       {3, 2, 2.5, 2.5, 5300}},
      // A tree for every odd eager length: their nodes instead of records
      // moved.
      {{"30% in runs of 11 to 20, odd trees", 20000, 20, Shape::kRandom, 11,
        30},
       {22, 63, 22, 115, 5},
       RunReplay::OddTrees::kForEveryLength},
  };
  for (const Bounded& bounded : shapes) {
    const WorkPerRecord mean =
        ReplayWorkOf(bounded.shape, 1, bounded.odd_trees);
    const char* name = bounded.shape.name;
    EXPECT_LE(mean.walk_turns, bounded.most.walk_turns) << name;
    EXPECT_LE(mean.ranks_stepped, bounded.most.ranks_stepped) << name;
    EXPECT_LE(mean.tree_nodes, bounded.most.tree_nodes) << name;
    EXPECT_LE(mean.eager_tree_nodes, bounded.most.eager_tree_nodes) << name;
    EXPECT_LE(mean.records_moved, bounded.most.records_moved) << name;
  }
}

TEST(RunReplayTest, DumpShowsTheRunsTheTagsAndThePartners) {
  // A run of two, then a wide run of five whose reach holds it, then a
  // record appended before them: its sort leaves tags pending, and the run
  // of two, rotated, is spared the swap its leaf was tagged with (no 2: on
  // node 2, its leaf; the run of one has none).
  const std::uint32_t capacity[] = {1, 2, 5};
  RunReplay replay(3, capacity);
  std::uint32_t id = 0;
  for (const std::uint32_t rank : {1u, 1u, 2u, 2u, 2u, 2u, 2u})
    replay.Place(rank, id++);
  replay.AppendAndSort(0, id);
  EXPECT_EQ(replay.Dump(),
            "runs (rank: members as held):\n"
            "  0: 7\n"
            "  1: 0 1\n"
            "  2: 2 3 4 5 6\n"
            "pending (node: length:element):\n"
            "  node 2: 3:2 4:2 5:2\n"
            "  node 3: 2:1 3:2 4:2 5:2\n"
            "partners (wide run: partner):\n"
            "  2: 1\n");
}

}  // namespace
}  // namespace reclist
