// The replay against the sort itself: after appending records of random
// ranks one by one, the list holds the records in exactly the order that
// running the list's quicksort after every append leaves.
#include "order/run_replay.h"

#include <gtest/gtest.h>

#include <cmath>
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

// The ranks of shape's records, in the order they arrive.
std::vector<int> RanksOf(const Shape& shape, int records,
                         std::mt19937& random) {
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

std::vector<int> Ranks(const Shape& shape, std::mt19937& random) {
  return RanksOf(shape, Scaled(shape.records), random);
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

// How a bound on the work per record grows with n, the records appended.
enum class Growth { kConstant, kLog, kSqrt, kLinear };

// At most coefficient * g(n) per record, g of the growth.
struct Bound {
  double coefficient;
  Growth growth;
  [[nodiscard]] double At(int records) const {
    const auto n = static_cast<double>(records);
    switch (growth) {
      case Growth::kConstant:
        return coefficient;
      case Growth::kLog:
        return coefficient * std::log2(n);
      case Growth::kSqrt:
        return coefficient * std::sqrt(n);
      case Growth::kLinear:
        return coefficient * n;
    }
    return 0;
  }
};
constexpr Bound kNone{0, Growth::kConstant};
Bound Constant(double c) { return {c, Growth::kConstant}; }
Bound Log(double c) { return {c, Growth::kLog}; }
Bound Sqrt(double c) { return {c, Growth::kSqrt}; }
Bound Linear(double c) { return {c, Growth::kLinear}; }

// Each count of ReplayWork but the appends, the reorders and the recalled
// turns (which are part of the walk's turns), per record appended.
struct WorkBounds {
  Bound walk_turns;
  Bound ranks_stepped;
  Bound rank_set_words;
  Bound listed_turns;
  Bound tree_nodes;
  Bound eager_tree_nodes;
  Bound records_moved;
};

TEST(RunReplayTest, WorkPerRecordStaysWithinItsBoundForEveryShape) {
  // Every count the replay keeps, bounded as a function of n and checked at
  // two sizes, so that a step whose work grows faster than it did shows
  // even where its constant stays small: a RankSet search or a side walk
  // that went on through the list, or a pending tree walked to every leaf.
  // Each bound is c * g(n), g the slowest of 1, log2 n, sqrt n and n that
  // holds the growth from 5,000 to 20,000 records, c a little above what
  // seed 1 takes today at the size where it is tightest. The listed eager
  // runs and the records they move grow with n: every sort visits each
  // listed run, and reorders those it cannot leave pending.
  struct Bounded {
    Shape shape;
    WorkBounds most;
    RunReplay::OddTrees odd_trees = RunReplay::OddTrees::kWherePaying;
    // When not 0, the records stand in that many runs of equal length.
    int runs = 0;
  };
  const Bounded shapes[] = {
      {{"30% in runs of 2 to 5", 0, 5, Shape::kRandom, 2, 30},
       {Sqrt(0.18), Sqrt(0.43), Sqrt(0.25), kNone, Log(1.8), kNone,
        Constant(1.9)}},
      {{"30% in runs of 5 to 10", 0, 10, Shape::kRandom, 5, 30},
       {Sqrt(0.21), Sqrt(0.57), Sqrt(0.3), kNone, Log(1.7), kNone,
        Constant(3.3)}},
      {{"1% in pairs", 0, 2, Shape::kRandom, 2, 1},
       {kNone, kNone, kNone, kNone, Log(1.2), kNone, Constant(1.2)}},
      {{"runs of 2 to 40 among singles", 0, 40, Shape::kRandom, 2, 50},
       {Sqrt(0.27), Sqrt(0.75), Sqrt(0.47), Linear(0.0059), Sqrt(0.25),
        Log(1.5), Linear(0.015)}},
      {{"runs of 5 and 6", 0, 6, Shape::kRandom, 5, 100},
       {Sqrt(0.27), Sqrt(0.8), Sqrt(0.39), kNone, Log(2.1), kNone,
        Constant(5.6)}},
      {{"reversed, runs up to 6", 0, 6, Shape::kReversed},
       {Linear(0.0074), Linear(0.021), Linear(0.0095), kNone, Sqrt(0.39), kNone,
        Constant(3)}},
      {{"sorted blocks, runs up to 5", 0, 5, Shape::kBlocks},
       {Sqrt(0.36), Sqrt(0.99), Sqrt(0.53), kNone, Sqrt(0.37), kNone,
        Constant(2.7)}},
      {{"30% in runs of 11 to 20", 0, 20, Shape::kRandom, 11, 30},
       {Sqrt(0.22), Sqrt(0.64), Sqrt(0.29), Linear(0.004), Log(1.5), Log(1.5),
        Linear(0.0069)}},
      {{"30% in runs of 20 to 200", 0, 200, Shape::kRandom, 20, 30},
       {Log(1.4), Log(3.9), Linear(0.0043), Linear(0.0015), Sqrt(0.14),
        Sqrt(0.14), Linear(0.013)}},
      {{"two runs", 0, 0, Shape::kRandom},
       {Constant(3), Constant(1.9), Constant(5.5), Constant(1.2), Constant(2.2),
        Constant(2.2), Linear(0.27)},
       RunReplay::OddTrees::kWherePaying,
       2},
      // A tree for every odd eager length: their nodes instead of records
      // moved, and no listed runs.
      {{"30% in runs of 11 to 20, odd trees", 0, 20, Shape::kRandom, 11, 30},
       {Sqrt(0.22), Sqrt(0.64), Sqrt(0.29), kNone, Log(1.5), Log(8.1),
        Constant(4.5)},
       RunReplay::OddTrees::kForEveryLength},
  };
  for (const Bounded& bounded : shapes) {
    for (const int records : {5000, 20000}) {
      Shape shape = bounded.shape;
      if (bounded.runs != 0) {
        shape.shortest_run = shape.longest_run = records / bounded.runs;
      }
      std::mt19937 random(1);
      const std::vector<int> ranks = RanksOf(shape, records, random);
      const int rank_count = *std::max_element(ranks.begin(), ranks.end()) + 1;
      std::vector<std::uint32_t> capacity(static_cast<std::size_t>(rank_count));
      for (const int rank : ranks) ++capacity[static_cast<std::size_t>(rank)];
      RunReplay replay(static_cast<std::uint32_t>(rank_count), capacity,
                       bounded.odd_trees);
      for (std::size_t i = 0; i < ranks.size(); ++i) {
        replay.AppendAndSort(static_cast<std::uint32_t>(ranks[i]),
                             static_cast<std::uint32_t>(i));
      }
      const ReplayWork work = replay.Work();
      ASSERT_EQ(work.appends, static_cast<std::uint64_t>(records));
      const auto check = [&](const char* count, std::uint64_t done,
                             const Bound& bound) {
        const double per_record =
            static_cast<double>(done) / static_cast<double>(records);
        EXPECT_LE(per_record, bound.At(records))
            << shape.name << ", " << records << " records: " << count;
      };
      const WorkBounds& most = bounded.most;
      check("walk turns", work.walk_turns, most.walk_turns);
      check("ranks stepped", work.ranks_stepped, most.ranks_stepped);
      check("RankSet words", work.rank_set_words, most.rank_set_words);
      check("listed turns", work.listed_turns, most.listed_turns);
      check("tree nodes", work.tree_nodes, most.tree_nodes);
      check("eager tree nodes", work.eager_tree_nodes, most.eager_tree_nodes);
      check("records moved", work.records_moved, most.records_moved);
    }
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
