// The replay's units, each against a plain implementation: runs and their
// positions against sums, the pair index against a search over all runs,
// the pending tree against reorders carried out at once, and the walks
// against the quicksort itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "order/pair_index.h"
#include "order/pending_tree.h"
#include "order/rotated_runs.h"
#include "order/run_reorders.h"
#include "order/runs_by_rank.h"
#include "order/walk_memo.h"
#include "tests/reference_record_list.h"

namespace reclist {
namespace {

// Runs of random lengths from 1 to longest, filled in rank order.
struct Layout {
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint32_t> capacity;
};

Layout RandomLayout(std::mt19937& random, std::uint32_t ranks,
                    std::uint32_t longest, std::uint32_t room = 0) {
  Layout layout;
  for (std::uint32_t rank = 0; rank < ranks; ++rank) {
    layout.lengths.push_back(1 + random() % longest);
    layout.capacity.push_back(layout.lengths.back() + room);
  }
  return layout;
}

RunsByRank Filled(const Layout& layout) {
  RunsByRank runs(static_cast<std::uint32_t>(layout.lengths.size()),
                  layout.capacity);
  std::uint32_t id = 0;
  for (std::uint32_t rank = 0; rank < layout.lengths.size(); ++rank) {
    for (std::uint32_t i = 0; i < layout.lengths[rank]; ++i)
      runs.Append(rank, id++);
  }
  return runs;
}

TEST(RunsByRankTest, FindsEveryRunAsSumsOfTheLengthsDo) {
  std::mt19937 random(3);
  for (const std::uint32_t ranks : {1u, 7u, 8u, 9u, 100u, 333u}) {
    const Layout layout = RandomLayout(random, ranks, 6, 3);
    RunsByRank runs(ranks, layout.capacity);
    std::vector<std::uint32_t> lengths(ranks);
    for (int step = 0; step < 400; ++step) {
      const std::uint32_t rank = random() % ranks;
      if (lengths[rank] == layout.capacity[rank]) continue;
      runs.Append(rank, static_cast<std::uint32_t>(step));
      ++lengths[rank];
      std::vector<Position> starts(ranks + 1, 0);
      for (std::uint32_t r = 0; r < ranks; ++r)
        starts[r + 1] = starts[r] + lengths[r];
      ASSERT_EQ(runs.Records(), static_cast<std::size_t>(starts[ranks]));
      for (std::uint32_t r = 0; r < ranks; ++r) {
        ASSERT_EQ(runs.PositionOf(r), static_cast<std::size_t>(starts[r]));
        ASSERT_EQ(runs.Length(r), lengths[r]);
      }
      for (std::uint32_t r = 0; r < ranks; ++r) {
        for (Position p = starts[r]; p < starts[r + 1]; ++p) {
          const PlacedRun run = runs.RunAt(p);
          ASSERT_EQ(run.rank, r) << "position " << p;
          ASSERT_EQ(run.positions.first, starts[r]);
          ASSERT_EQ(run.positions.last, starts[r + 1] - 1);
          // Among any window of whole runs around it.
          const std::uint32_t first = r - std::min<std::uint32_t>(r, 40);
          const std::uint32_t end = std::min<std::uint32_t>(ranks, r + 3);
          const PlacedRun among =
              runs.RunAmong(p, first, starts[first], end, starts[end]);
          ASSERT_EQ(among.rank, r);
          ASSERT_EQ(among.positions.first, starts[r]);
        }
      }
    }
  }
}

TEST(PairIndexTest, KeepsEveryPartnerAsASearchOverAllRunsFindsIt) {
  std::mt19937 random(11);
  for (int layout_number = 0; layout_number < 40; ++layout_number) {
    const std::uint32_t ranks = 1 + random() % 60;
    Layout layout = RandomLayout(random, ranks, 3, 8);
    // Some runs empty as yet, as in a list loaded in any order: their first
    // record moves the runs after them.
    for (std::uint32_t& length : layout.lengths) {
      if (random() % 3 == 0) length = 0;
    }
    RunsByRank runs = Filled(layout);
    PairIndex pairs;
    pairs.Build(runs);
    for (int step = 0; step < 60; ++step) {
      const std::uint32_t rank = random() % ranks;
      const std::size_t old_length = runs.Length(rank);
      if (old_length == layout.capacity[rank]) continue;
      runs.Append(rank, 0);
      pairs.Grew(rank, old_length, runs);
      // The partner of each wide run: the nearest run of 2 or more before
      // it, if that lies within its reach.
      std::vector<std::uint32_t> partner(ranks, kNoRank);
      for (std::uint32_t w = 0; w < ranks; ++w) {
        if (runs.Length(w) < kWideLength) continue;
        for (std::uint32_t p = w; p-- > 0;) {
          if (runs.Length(p) < 2) continue;
          if (runs.PositionOf(w) - runs.PositionOf(p) <=
              (runs.Length(w) - 1) / 2)
            partner[w] = p;
          break;
        }
        ASSERT_EQ(pairs.PartnerOf(w), partner[w]) << "wide run " << w;
      }
      for (std::uint32_t from = 0; from <= ranks; ++from) {
        PairAhead expected;
        for (std::uint32_t p = from; p < ranks && expected.partner == kNoRank;
             ++p) {
          for (std::uint32_t w = 0; w < ranks; ++w) {
            if (partner[w] == p) expected = {p, w};
          }
        }
        const PairAhead found = pairs.FirstPairFrom(from);
        ASSERT_EQ(found.partner, expected.partner) << "from " << from;
        ASSERT_EQ(found.wide_run, expected.wide_run) << "from " << from;
        std::uint32_t last = kNoRank;
        for (std::uint32_t r = 0; r < from && r < ranks; ++r) {
          if (runs.Length(r) >= 2) last = r;
        }
        ASSERT_EQ(pairs.LastRunOfTwoBefore(from), last) << "from " << from;
      }
    }
  }
}

// The runs as they stand, each as a plain copy, with the tree told of
// their lengths.
std::vector<std::vector<std::uint32_t>> TakeRuns(const RunsByRank& runs,
                                                 PendingTree& tree) {
  std::vector<std::vector<std::uint32_t>> plain(runs.RankCount());
  for (std::uint32_t rank = 0; rank < runs.RankCount(); ++rank) {
    const auto members = runs.Members(rank);
    plain[rank].assign(members.begin(), members.end());
    tree.NoteLength(members.size());
  }
  return plain;
}

TEST(PendingTreeTest, GivesEachRunWhatReorderingItAtOnceGives) {
  // Runs of 1 to 10, every short length and the packed one among them;
  // sorts around random ranks, some runs rotated, some grown.
  std::mt19937 random(17);
  for (int layout_number = 0; layout_number < 30; ++layout_number) {
    const std::uint32_t ranks = 1 + random() % 40;
    Layout layout = RandomLayout(random, ranks, 10);
    // Room to grow to 10, but for some runs of one, which have no leaf.
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      layout.capacity[rank] =
          layout.lengths[rank] == 1 && random() % 3 == 0 ? 1 : 10;
    }
    RunsByRank runs = Filled(layout);
    PendingTree tree(layout.capacity);
    std::vector<std::vector<std::uint32_t>> plain = TakeRuns(runs, tree);
    std::uint32_t next_id = 1000;
    for (int sort = 0; sort < 200; ++sort) {
      const std::uint32_t rank = random() % ranks;
      tree.SortAround(rank, runs);
      std::vector<std::uint32_t> rotated;
      for (std::uint32_t r = 0; r < ranks; ++r) {
        if (r < rank) ReorderEqualRun(plain[r]);
        if (r <= rank) continue;
        if (runs.Length(r) >= 2 && random() % 8 == 0) {
          ReorderRunBehindRotated(plain[r]);
          rotated.push_back(r);
        } else {
          ReorderRunBehind(plain[r]);
        }
      }
      for (const std::uint32_t r : rotated) tree.RotateLastBehind(r, runs);
      // The run that the sort was around is up to date: it may grow.
      const auto members = runs.Members(rank);
      ASSERT_TRUE(std::equal(members.begin(), members.end(),
                             plain[rank].begin(), plain[rank].end()))
          << "sort " << sort;
      if (runs.Length(rank) < layout.capacity[rank] && random() % 3 == 0) {
        runs.Append(rank, next_id);
        plain[rank].push_back(next_id++);
        tree.NoteLength(runs.Length(rank));
      }
      if (random() % 10 == 0) {
        const std::uint32_t looked = random() % ranks;
        tree.Materialize(looked, runs);
        const auto seen = runs.Members(looked);
        ASSERT_TRUE(std::equal(seen.begin(), seen.end(), plain[looked].begin(),
                               plain[looked].end()))
            << "sort " << sort << ", rank " << looked;
      }
    }
    tree.MaterializeAll(runs);
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      const auto members = runs.Members(rank);
      ASSERT_TRUE(std::equal(members.begin(), members.end(),
                             plain[rank].begin(), plain[rank].end()))
          << "rank " << rank;
    }
  }
}

TEST(PendingTreeTest, RotatedRunsTakeTheirFixAfterTheirSortAndBeforeLater) {
  // Runs of 1 to 6 and of kPackedLength, most of them of lengths whose fix
  // goes into their leaf, the others materialised when rotated: hundreds of
  // sorts with little materialised between them, so that the nodes above a
  // rotated run hold the tags of many sorts, and many runs rotated each
  // sort, next to the sort's run and far from it.
  std::mt19937 random(29);
  for (const std::uint32_t ranks : {2u, 3u, 8u, 37u, 64u, 200u}) {
    Layout layout = RandomLayout(random, ranks, 6);
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      if (random() % 5 == 0)
        layout.lengths[rank] = layout.capacity[rank] = kPackedLength;
    }
    RunsByRank runs = Filled(layout);
    PendingTree tree(layout.capacity);
    std::vector<std::vector<std::uint32_t>> plain = TakeRuns(runs, tree);
    auto expect_as_plain = [&](std::uint32_t rank, int sort) {
      const auto members = runs.Members(rank);
      EXPECT_TRUE(std::equal(members.begin(), members.end(),
                             plain[rank].begin(), plain[rank].end()))
          << ranks << " ranks, sort " << sort << ", rank " << rank;
    };
    for (int sort = 0; sort < 400; ++sort) {
      const std::uint32_t rank = random() % ranks;
      tree.SortAround(rank, runs);
      expect_as_plain(rank, sort);
      for (std::uint32_t r = 0; r < ranks; ++r) {
        if (r < rank) ReorderEqualRun(plain[r]);
        if (r <= rank) continue;
        if (runs.Length(r) >= 2 && random() % 3 == 0) {
          ReorderRunBehindRotated(plain[r]);
          tree.RotateLastBehind(r, runs);
        } else {
          ReorderRunBehind(plain[r]);
        }
      }
      if (sort % 50 == 49) {
        const std::uint32_t looked = random() % ranks;
        tree.Materialize(looked, runs);
        expect_as_plain(looked, sort);
      }
    }
    tree.MaterializeAll(runs);
    for (std::uint32_t rank = 0; rank < ranks; ++rank)
      expect_as_plain(rank, 400);
  }
}

TEST(RotatedRunWalkTest, FindsTheRunsTheSortRotates) {
  // Layouts of runs of 1 to 14 and a record appended of a random rank: the
  // runs after it that the quicksort leaves rotated, where that differs
  // from reordered behind, are exactly those the walks find.
  using Item = std::pair<std::uint32_t, std::uint32_t>;
  std::mt19937 random(23);
  int found_any = 0;
  for (int layout_number = 0; layout_number < 3000; ++layout_number) {
    const std::uint32_t ranks = 2 + random() % 30;
    const Layout layout = RandomLayout(random, ranks, 1 + random() % 14, 1);
    const RunsByRank runs = Filled(layout);
    const std::uint32_t rank = random() % ranks;
    PairIndex pairs;
    pairs.Build(runs);
    std::uint64_t turns = 0;
    std::vector<std::uint32_t> walked;
    RotatedRunWalk(runs, pairs, turns).Find(rank, walked);
    std::vector<Item> items;
    for (std::uint32_t r = 0; r < ranks; ++r) {
      for (const std::uint32_t id : runs.Members(r)) items.emplace_back(r, id);
    }
    items.emplace_back(rank, 1'000'000);
    reference::QuickSortBy(
        items, 0, static_cast<int>(items.size()) - 1,
        [](const Item& a, const Item& b) {
          return a.first < b.first ? -1 : a.first > b.first ? 1 : 0;
        });
    std::set<std::uint32_t> rotated;
    std::set<std::uint32_t> either;
    for (std::uint32_t r = rank + 1; r < ranks; ++r) {
      const auto members = runs.Members(r);
      std::vector<std::uint32_t> behind(members.begin(), members.end());
      std::vector<std::uint32_t> turned = behind;
      ReorderRunBehind(behind);
      ReorderRunBehindRotated(turned);
      std::vector<std::uint32_t> sorted;
      for (const auto& [item_rank, id] : items) {
        if (item_rank == r) sorted.push_back(id);
      }
      if (behind == turned) {
        either.insert(r);
      } else if (sorted == turned) {
        rotated.insert(r);
      } else {
        ASSERT_EQ(sorted, behind)
            << "layout " << layout_number << ", run " << r;
      }
    }
    std::set<std::uint32_t> walked_set(walked.begin(), walked.end());
    ASSERT_EQ(walked_set.size(), walked.size()) << "each rank found once";
    for (const std::uint32_t r : either) walked_set.erase(r);
    ASSERT_EQ(walked_set, rotated) << "layout " << layout_number;
    if (!rotated.empty()) ++found_any;
  }
  EXPECT_GT(found_any, 100);
}

TEST(RotatedRunWalkTest, FindsWithItsMemoWhatItFindsWithout) {
  // Loads at the walks' level: a record of a random rank appended after
  // each walk, so that the runs a remembered turn covered grow. A table of
  // two entries loses nearly every entry to the next turn; one of 2^8 keeps
  // most, and recalls them after the runs below them grew. Runs of 1 to 10
  // among hundreds find a dozen rotated runs or more below one turn.
  struct Case {
    unsigned index_bits;
    std::uint32_t longest;
    std::uint32_t most_ranks;
  };
  const Case cases[] = {{1, 8, 120}, {1, 14, 120}, {8, 6, 120}, {8, 10, 600}};
  for (const Case& memo_case : cases) {
    std::mt19937 random(29);
    std::uint64_t recalled = 0;
    for (int layout_number = 0; layout_number < 150; ++layout_number) {
      const std::uint32_t ranks = 2 + random() % memo_case.most_ranks;
      const Layout layout = RandomLayout(random, ranks, memo_case.longest, 6);
      RunsByRank runs = Filled(layout);
      PairIndex pairs;
      pairs.Build(runs);
      WalkMemo memo(memo_case.index_bits);
      for (int sort = 0; sort < 120; ++sort) {
        const std::uint32_t rank = random() % ranks;
        std::uint64_t turns = 0;
        std::vector<std::uint32_t> plain;
        RotatedRunWalk(runs, pairs, turns).Find(rank, plain);
        std::vector<std::uint32_t> remembered;
        RotatedRunWalk(runs, pairs, turns, &memo).Find(rank, remembered);
        ASSERT_EQ(remembered, plain) << memo_case.index_bits << " bits, layout "
                                     << layout_number << ", sort " << sort;
        const std::size_t old_length = runs.Length(rank);
        if (old_length == layout.capacity[rank]) continue;
        runs.Append(rank, 0);
        pairs.Grew(rank, old_length, runs);
      }
      recalled += memo.Recalled();
    }
    EXPECT_GT(recalled, 1000u) << memo_case.index_bits << " bits";
  }
}

}  // namespace
}  // namespace reclist
