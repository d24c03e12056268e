// The words of the even eager runs against the reorders carried out one by
// one: a word's product and its effect on a run, and the tree of words
// against every run reordered at once on every sort.
#include "order/even_run_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "order/odd_length_lane.h"
#include "order/run_reorders.h"
#include "order/runs_by_rank.h"

namespace reclist {
namespace {

std::vector<std::uint32_t> Counting(std::size_t length) {
  std::vector<std::uint32_t> run(length);
  std::iota(run.begin(), run.end(), 0u);
  return run;
}

void ApplyLetter(Generator letter, std::span<std::uint32_t> run) {
  if (letter == Generator::kEqualRun) {
    ReorderEqualRun(run);
  } else {
    ReorderRunBehind(run);
  }
}

TEST(EvenRunWordTest, NamesEveryProductAsItsLettersOneByOneDo) {
  // Random products, made as one word and as two words joined, carried out
  // on runs of even lengths: short ones, the eager ones, and one longer
  // than the lengths whose cycles are kept.
  std::mt19937 random(5);
  EvenRunReorders reorders;
  std::vector<std::size_t> lengths = {100, 300};
  for (std::size_t length = 2; length <= 64; length += 2)
    lengths.push_back(length);
  for (const std::size_t length : lengths) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<Generator> letters(random() % 60);
      for (Generator& letter : letters)
        letter =
            random() % 3 == 0 ? Generator::kEqualRun : Generator::kRunBehind;
      const std::size_t cut = letters.empty() ? 0 : random() % letters.size();
      EvenRunWord whole, front, back;
      std::vector<std::uint32_t> plain = Counting(length);
      for (std::size_t i = 0; i < letters.size(); ++i) {
        const EvenRunWord letter = EvenRunWord::Of(letters[i]);
        whole = whole.Then(letter);
        (i < cut ? front : back) = (i < cut ? front : back).Then(letter);
        ApplyLetter(letters[i], plain);
      }
      ASSERT_EQ(front.Then(back), whole) << "length " << length;
      std::vector<std::uint32_t> run = Counting(length);
      reorders.Apply(whole, run);
      ASSERT_EQ(run, plain) << "length " << length << ", trial " << trial;
    }
  }
}

TEST(EvenRunWordTest, TurnsABehindJustReceivedIntoTheRotatedReorder) {
  EvenRunReorders reorders;
  for (const std::size_t length : {12u, 18u, 64u, 258u}) {
    std::vector<std::uint32_t> plain = Counting(length);
    ReorderRunBehindRotated(plain);
    std::vector<std::uint32_t> run = Counting(length);
    ReorderRunBehind(run);
    reorders.FixRotated(run);
    EXPECT_EQ(run, plain) << "length " << length;
  }
}

// Runs of 1 to 30 with room to grow to 34, so that runs reach and leave the
// lengths the tree keeps as they grow; sorts around random ranks, some runs
// rotated. The tree against every kept run reordered at once.
template <typename Tree>
void ExpectEachKeptRunAsReorderedAtOnce(
    Tree (*make)(std::span<const std::uint32_t>), bool (*keeps)(std::size_t),
    unsigned seed) {
  std::mt19937 random(seed);
  for (int layout_number = 0; layout_number < 30; ++layout_number) {
    const std::uint32_t ranks = 1 + random() % 40;
    std::vector<std::uint32_t> capacity(ranks);
    for (std::uint32_t& room : capacity) room = random() % 4 == 0 ? 5 : 34;
    RunsByRank runs(ranks, capacity);
    std::vector<std::vector<std::uint32_t>> plain(ranks);
    std::uint32_t next_id = 0;
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      const std::uint32_t length = 1 + random() % capacity[rank];
      for (std::uint32_t i = 0; i < std::min(length, 30u); ++i) {
        runs.Append(rank, next_id);
        plain[rank].push_back(next_id++);
      }
    }
    Tree tree = make(capacity);
    const auto same = [&](std::uint32_t rank) {
      const auto members = runs.Members(rank);
      return std::equal(members.begin(), members.end(), plain[rank].begin(),
                        plain[rank].end());
    };
    for (int sort = 0; sort < 300; ++sort) {
      const std::uint32_t rank = random() % ranks;
      tree.SortAround(rank, runs);
      std::vector<std::uint32_t> rotated;
      for (std::uint32_t r = 0; r < ranks; ++r) {
        if (!keeps(runs.Length(r))) continue;
        if (r < rank) ReorderEqualRun(plain[r]);
        if (r <= rank) continue;
        if (random() % 8 == 0) {
          ReorderRunBehindRotated(plain[r]);
          rotated.push_back(r);
        } else {
          ReorderRunBehind(plain[r]);
        }
      }
      for (const std::uint32_t r : rotated) tree.RotateLastBehind(r, runs);
      // The run the sort was around is up to date: it may grow, and is then
      // owed the sort's ReorderEqualRun, as the replay does.
      if (keeps(runs.Length(rank))) {
        ASSERT_TRUE(same(rank)) << "sort " << sort;
      }
      if (runs.Length(rank) < capacity[rank] && random() % 2 == 0) {
        runs.Append(rank, next_id);
        plain[rank] = std::vector<std::uint32_t>(runs.Members(rank).begin(),
                                                 runs.Members(rank).end());
        if (keeps(runs.Length(rank))) {
          tree.OweEqualRun(rank, runs);
          ReorderEqualRun(plain[rank]);
        }
        ++next_id;
      }
      if (random() % 10 == 0) {
        const std::uint32_t looked = random() % ranks;
        tree.Materialize(looked, runs);
        if (keeps(runs.Length(looked))) {
          ASSERT_TRUE(same(looked)) << "sort " << sort << ", rank " << looked;
        }
      }
    }
    tree.MaterializeAll(runs);
    for (std::uint32_t rank = 0; rank < ranks; ++rank) {
      if (keeps(runs.Length(rank))) {
        ASSERT_TRUE(same(rank)) << "rank " << rank;
      }
    }
  }
}

TEST(EvenRunTreeTest, GivesEachEvenEagerRunWhatReorderingItAtOnceGives) {
  ExpectEachKeptRunAsReorderedAtOnce<EvenRunTree>(
      MakeEvenRunTree, [](std::size_t length) { return IsEvenEager(length); },
      23);
}

TEST(OddLengthTreeTest, GivesEachRunOfItsLengthWhatReorderingItAtOnceGives) {
  ExpectEachKeptRunAsReorderedAtOnce<OddLengthTree>(
      [](std::span<const std::uint32_t> capacity) {
        return OddLengthTree(capacity, 13, OddLengthLane(13));
      },
      [](std::size_t length) { return length == 13; }, 29);
  ExpectEachKeptRunAsReorderedAtOnce<OddLengthTree>(
      [](std::span<const std::uint32_t> capacity) {
        return OddLengthTree(capacity, 11, OddLengthLane(11));
      },
      [](std::size_t length) { return length == 11; }, 31);
}

}  // namespace
}  // namespace reclist
