// The listed runs against every run reordered at once on every sort: odd
// eager runs, of lengths with kept tables and longer, some of them rotated,
// growing and read between sorts.
#include "order/listed_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "order/reorder_cycles.h"
#include "order/run_reorders.h"
#include "order/runs_by_rank.h"

namespace reclist {
namespace {

TEST(ListedRunsTest, GiveEachRunWhatReorderingItAtOnceGives) {
  std::mt19937 random(41);
  // Ranks of short runs, which are never listed, among odd eager runs of
  // lengths from kEagerLength to past kTabledLength, that grow by two.
  for (const std::uint32_t ranks : {1u, 3u, 12u, 40u}) {
    std::vector<std::uint32_t> capacity(ranks);
    std::vector<std::uint32_t> start(ranks);
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      if (random() % 4 == 0) {
        start[rank] = capacity[rank] = 1 + random() % 4;
        continue;
      }
      start[rank] = random() % 3 == 0 ? kTabledLength - 1 + random() % 2 * 4
                                      : kEagerLength + random() % 8;
      start[rank] |= 1;
      capacity[rank] = start[rank] + 6;
    }
    RunsByRank runs(ranks, capacity);
    std::uint32_t next_id = 0;
    std::vector<std::vector<std::uint32_t>> plain(ranks);
    ListedRuns listed(capacity);
    const auto is_listed = [&](std::uint32_t rank) {
      return runs.Length(rank) >= kEagerLength && runs.Length(rank) % 2 == 1;
    };
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      for (std::uint32_t i = 0; i < start[rank]; ++i) {
        runs.Append(rank, next_id);
        plain[rank].push_back(next_id++);
      }
      if (is_listed(rank)) listed.Join(rank);
    }
    const auto as_plain = [&](std::uint32_t rank) {
      const auto members = runs.Members(rank);
      return std::equal(members.begin(), members.end(), plain[rank].begin(),
                        plain[rank].end());
    };
    for (int sort = 0; sort < 600; ++sort) {
      const std::uint32_t rank = random() % ranks;
      listed.SortAround(rank, runs);
      for (std::uint32_t r = 0; r < ranks; ++r) {
        if (!is_listed(r) || r == rank) continue;
        if (r < rank) {
          ReorderEqualRun(plain[r]);
        } else if (random() % 6 == 0) {
          ReorderRunBehindRotated(plain[r]);
          listed.RotateLastBehind(r, runs);
        } else {
          ReorderRunBehind(plain[r]);
        }
      }
      if (!is_listed(rank)) continue;
      ASSERT_TRUE(as_plain(rank)) << ranks << " ranks, sort " << sort;
      if (runs.Length(rank) + 2 <= capacity[rank] && random() % 4 == 0) {
        // Up to date, so it may grow: off the list and on again, standing
        // in its order, then owed the sort's E.
        listed.Leave(rank);
        for (int i = 0; i < 2; ++i) {
          runs.Append(rank, next_id);
          plain[rank].push_back(next_id++);
        }
        listed.Join(rank);
        listed.OweEqualRun(rank, runs);
        ReorderEqualRun(plain[rank]);
      }
      if (random() % 10 == 0) {
        const std::uint32_t looked = random() % ranks;
        if (!is_listed(looked)) continue;
        listed.Materialize(looked, runs);
        ASSERT_TRUE(as_plain(looked))
            << ranks << " ranks, sort " << sort << ", rank " << looked;
      }
    }
    listed.MaterializeAll(runs);
    for (std::uint32_t rank = 0; rank < ranks; ++rank)
      EXPECT_TRUE(as_plain(rank)) << ranks << " ranks, rank " << rank;
  }
}

}  // namespace
}  // namespace reclist
