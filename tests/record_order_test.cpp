// The list against the plain reference: the same records in the same order,
// ties included, and the same file bytes, for random lists full of ties that
// arrive in order, out of order and anything between. Also the facts about
// sorting an ordered list that the list relies on to skip most sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "order/long_run.h"
#include "order/run_replay.h"
#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"
#include "tests/list_file_runs.h"
#include "tests/reference_record_list.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

// Equal records told apart by their labels, which hold their first places.
std::vector<TRecord> EqualRecords(std::size_t count) {
  std::vector<TRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(Make(1, 2, "k" + std::to_string(i), std::to_string(i)));
  }
  return records;
}

std::vector<std::uint32_t> Places(const std::vector<TRecord>& records) {
  std::vector<std::uint32_t> places;
  for (const TRecord& r : records)
    places.push_back(static_cast<std::uint32_t>(std::stoul(r.LabelText)));
  return places;
}

std::vector<std::uint32_t> Reordered(std::size_t count) {
  std::vector<std::uint32_t> run(count);
  std::iota(run.begin(), run.end(), 0u);
  ReorderEqualRun(run);
  return run;
}

TEST(EqualRunTest, TheQuicksortReversesARunThenTreatsEachHalfTheSame) {
  std::vector<std::size_t> lengths(601);
  std::iota(lengths.begin(), lengths.end(), 0u);
  for (std::size_t large :
       {2047u, 2048u, 2049u, 4095u, 4096u, 4097u, 10000u, 30001u}) {
    lengths.push_back(large);
  }
  for (const std::size_t k : lengths) {
    reference::List plain;
    plain.items = EqualRecords(k);
    plain.Sort();
    ASSERT_EQ(Places(plain.items), Reordered(k)) << "run of " << k;
  }
  EXPECT_EQ(Reordered(5), (std::vector<std::uint32_t>{3, 4, 2, 0, 1}));
}

TEST(EqualRunTest, ReorderingARunTwiceRestoresIt) {
  for (std::size_t k = 0; k <= 2000; ++k) {
    std::vector<std::uint32_t> run = Reordered(k);
    ReorderEqualRun(run);
    for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(run[i], i) << "run of " << k;
  }
  for (std::size_t k : {65535u, 65536u, 100001u}) {
    std::vector<std::uint32_t> run = Reordered(k);
    ReorderEqualRun(run);
    for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(run[i], i) << "run of " << k;
  }
}

TEST(EqualRunTest, SortingAnOrderedListReordersEachRunByItsLengthAlone) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // An ordered list: starts falling, runs of random length.
    std::vector<TRecord> records;
    std::vector<std::size_t> run_lengths;
    const int runs = 1 + static_cast<int>(random() % 40);
    for (int r = 0; r < runs; ++r) {
      const std::size_t length =
          random() % 4 == 0 ? 1 + random() % 40 : 1 + random() % 3;
      run_lengths.push_back(length);
      for (std::size_t i = 0; i < length; ++i) {
        records.push_back(Make(-r, 0, "k", std::to_string(records.size())));
      }
    }
    reference::List plain;
    plain.items = records;
    plain.Sort();
    std::vector<std::uint32_t> expected(records.size());
    std::iota(expected.begin(), expected.end(), 0u);
    std::size_t start = 0;
    for (const std::size_t length : run_lengths) {
      ReorderEqualRun(std::span(expected).subspan(start, length));
      start += length;
    }
    ASSERT_EQ(Places(plain.items), expected) << "round " << round;
  }
}

// --- The list against the reference -----------------------------------------

// Whether keys may hold an apostrophe, which a line in the file may give
// as a double quote.
enum class Apostrophes { kNone, kInSomeKeys };

// Random records drawn from few times and few keys, so that ties and
// duplicates (same times and key, another label) are common.
class RecordSource {
 public:
  RecordSource(std::mt19937& random, int times, int keys,
               Apostrophes apostrophes = Apostrophes::kNone)
      : random_(random),
        times_(times),
        keys_(keys),
        apostrophes_(apostrophes) {}

  // Times given as days and whole seconds, so they survive the list file.
  double Time(int n) const { return 38000 + n / 3 + (n % 3) * 3600 / 86400.0; }

  TRecord Any() {
    const int start = static_cast<int>(random_() % times_);
    const int end = start + static_cast<int>(random_() % 3);
    std::string key = "k";
    if (apostrophes_ == Apostrophes::kInSomeKeys && random_() % 4 == 0)
      key += '\'';
    key += std::to_string(random_() % keys_);
    return Make(Time(start), Time(end), std::move(key), Label());
  }
  std::string Label() {
    std::string label = "L" + std::to_string(counter_++);
    if (random_() % 10 == 0) label += "\"q";
    return label;
  }

 private:
  std::mt19937& random_;
  int times_;
  int keys_;
  Apostrophes apostrophes_;
  int counter_ = 0;
};

enum class Arrival { kInOrder, kMostlyInOrder, kReversed, kShuffled };

// Orders records the way a stream of them may arrive: as the list holds
// them, with a few out of place, backwards, or at random.
void Arrange(std::vector<TRecord>& records, Arrival arrival,
             std::mt19937& random) {
  reference::List sorted;
  for (const TRecord& r : records) sorted.Add(r);
  sorted.Sort();
  records = sorted.items;
  switch (arrival) {
    case Arrival::kInOrder:
      break;
    case Arrival::kMostlyInOrder:
      for (std::size_t moves = records.size() / 20 + 1;
           moves > 0 && records.size() > 1; --moves) {
        const std::size_t from = random() % records.size();
        const TRecord moved = records[from];
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(from));
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(
                                             random() % records.size()),
                       moved);
      }
      break;
    case Arrival::kReversed:
      std::reverse(records.begin(), records.end());
      break;
    case Arrival::kShuffled:
      std::shuffle(records.begin(), records.end(), random);
      break;
  }
}

// --- Random steps on the list and on the reference ---------------------------

// How the records of a round are drawn.
enum class Draw {
  // Whole days from a handful, ends the same day or the next, 40 keys and one
  // label: ties everywhere, told apart by their keys alone.
  kWholeDays,
  // A RecordSource of few or many times and keys, arriving in order, nearly
  // in order, reversed or shuffled, and in short or long rounds, by round.
  kFewTimesAndKeys,
  // One long run of equal times (a record with other times now and then),
  // keys counting up, now and then a held key offered again.
  kOneLongRun,
};

// When a step is taken: after every `every`th record, and besides with a
// chance of one in `one_in`; 0 for neither.
struct Schedule {
  int every = 0;
  int one_in = 0;
};

// What a delete step deletes instead of adding the record.
enum class Probe {
  kTheRecord,            // the record itself, perhaps held already
  kTheRecordOrAHeldOne,  // that, or half of the time a held one
  kAHeldOne,             // a held record, when there is one
};

struct StepCase {
  const char* name;
  unsigned seed;
  int rounds;
  Draw draw;
  // The most records of a round for kWholeDays; exactly so many for
  // kOneLongRun (about half under the address sanitizer, of the same parity).
  int records = 0;
  // A delete instead of adding the record, after checking that both find
  // what is deleted at the same place.
  Schedule remove{};
  Probe probe = Probe::kTheRecord;
  Schedule sort{};  // an extra Sort() after adding
  // Items() of both compared; looking settles what the list keeps pending,
  // so the steps mostly run on unseen.
  Schedule look{};
  bool sort_at_end = false;
  int other_times_every = 0;  // kOneLongRun: a record with other times
  int again_every = 0;        // kOneLongRun: a held key offered again
};

const StepCase kStepCases[] = {
    {.name = "whole days, deleted now and then, sorted at the end",
     .seed = 12345,
     .rounds = 200,
     .draw = Draw::kWholeDays,
     .records = 60,
     .remove = {.one_in = 7},
     .sort_at_end = true},
    {.name = "few times and keys, any arrival",
     .seed = 2024,
     .rounds = 160,
     .draw = Draw::kFewTimesAndKeys,
     .remove = {.one_in = 20},
     .probe = Probe::kTheRecordOrAHeldOne,
     .sort = {.one_in = 20},
     .look = {.one_in = 50}},
    {.name = "few times and keys, looked at after every step",
     .seed = 99,
     .rounds = 10,
     .draw = Draw::kFewTimesAndKeys,
     .remove = {.one_in = 20},
     .probe = Probe::kTheRecordOrAHeldOne,
     .sort = {.one_in = 20},
     .look = {.every = 1}},
    // One long run, grown from empty or from an order it was given.
    {.name = "long run from empty, even",
     .seed = 1,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 1000,
     .sort_at_end = true},
    {.name = "long run from empty, odd",
     .seed = 2,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 1001,
     .sort_at_end = true},
    {.name = "long run with records after and before it",
     .seed = 3,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 900,
     .sort_at_end = true,
     .other_times_every = 97},
    {.name = "long run from the order it was looked at",
     .seed = 4,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 999,
     .look = {.every = 300},
     .sort_at_end = true},
    {.name = "long run, an extra sort breaks the taking",
     .seed = 5,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 1000,
     .sort = {.every = 301},
     .sort_at_end = true},
    {.name = "long run, held keys again: the first one stays",
     .seed = 6,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 800,
     .sort_at_end = true,
     .again_every = 7},
    {.name = "long run, all of it",
     .seed = 7,
     .rounds = 1,
     .draw = Draw::kOneLongRun,
     .records = 900,
     .remove = {.every = 173},
     .probe = Probe::kAHeldOne,
     .sort = {.every = 250},
     .look = {.every = 400},
     .sort_at_end = true,
     .other_times_every = 89,
     .again_every = 11},
};

bool Due(const Schedule& schedule, int i, std::mt19937& random) {
  const bool periodic = schedule.every > 0 && i % schedule.every == 0;
  const bool drawn = schedule.one_in > 0 &&
                     random() % static_cast<unsigned>(schedule.one_in) == 0;
  return periodic || drawn;
}

std::vector<TRecord> DrawRound(const StepCase& c, int round,
                               std::mt19937& random) {
  std::vector<TRecord> stream;
  switch (c.draw) {
    case Draw::kWholeDays: {
      const int count =
          1 + static_cast<int>(random() % static_cast<unsigned>(c.records));
      const int days = 1 + static_cast<int>(random() % 5);
      for (int i = 0; i < count; ++i) {
        const double start = static_cast<double>(random() % days);
        stream.push_back(Make(start, start + static_cast<double>(random() % 2),
                              "k" + std::to_string(random() % 40)));
      }
      break;
    }
    case Draw::kFewTimesAndKeys: {
      const int times = round % 3 == 0 ? 300 : 12;
      RecordSource source(random, 1 + static_cast<int>(random() % times),
                          1 + static_cast<int>(random() % 30));
      const std::size_t count = 1 + random() % (round % 10 < 2 ? 600 : 150);
      for (std::size_t i = 0; i < count; ++i) stream.push_back(source.Any());
      Arrange(stream, static_cast<Arrival>(round % 4), random);
      break;
    }
    case Draw::kOneLongRun: {
      // The reference sorts the whole run for every record.
#if defined(__SANITIZE_ADDRESS__)
      const int count = c.records / 4 * 2 + c.records % 2;
#else
      const int count = c.records;
#endif
      for (int i = 1; i <= count; ++i) {
        const bool other =
            c.other_times_every > 0 && i % c.other_times_every == 0;
        TRecord record = Make(other ? (i % 2 ? 5 : 1) : 3, 4,
                              "k" + std::to_string(i), std::to_string(i));
        if (c.again_every > 0 && i % c.again_every == 0) {
          record.KeyText = "k" + std::to_string(1 + random() % i);
          record.LabelText = "again " + std::to_string(i);
        }
        stream.push_back(std::move(record));
      }
      break;
    }
  }
  return stream;
}

// Every field of every record, exactly, in list order.
std::string Whole(const TRecord& r) {
  char times[64];
  std::snprintf(times, sizeof times, "%.17g..%.17g", r.StartTime, r.EndTime);
  return r.KeyText + "|" + r.LabelText + "|" + times;
}
std::vector<std::string> Whole(const std::vector<const TRecord*>& items) {
  std::vector<std::string> lines;
  for (const TRecord* r : items) lines.push_back(Whole(*r));
  return lines;
}
std::vector<std::string> Whole(const std::vector<TRecord>& items) {
  std::vector<std::string> lines;
  for (const TRecord& r : items) lines.push_back(Whole(r));
  return lines;
}

// Runs the case's rounds on the list and on the reference side by side:
// whether each record is stored, where each deleted one is found, and, at
// each look and at the end, every record and the order.
void RunStepCase(const StepCase& c) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  std::mt19937 random(c.seed);
  for (int round = 0; round < c.rounds; ++round) {
    const std::string where =
        std::string(c.name) + ", round " + std::to_string(round);
    const std::vector<TRecord> stream = DrawRound(c, round, random);
    TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
    reference::List plain;
    for (int i = 1; i <= static_cast<int>(stream.size()); ++i) {
      const TRecord& record = stream[static_cast<std::size_t>(i - 1)];
      const std::string step = where + ", record " + std::to_string(i);
      if (Due(c.remove, i, random)) {
        const bool held_one =
            !plain.items.empty() &&
            (c.probe == Probe::kAHeldOne ||
             (c.probe == Probe::kTheRecordOrAHeldOne && random() % 2 != 0));
        const TRecord probe =
            held_one ? plain.items[random() % plain.items.size()] : record;
        ASSERT_EQ(list.IndexOf(probe), plain.IndexOf(probe)) << step;
        list.Delete(probe);
        plain.Delete(probe);
      } else {
        auto owned = std::make_unique<TRecord>(record);
        const bool held = plain.IndexOf(record) >= 0;
        ASSERT_EQ(list.Add(owned), !held) << step;
        ASSERT_EQ(owned == nullptr, !held) << step;
        plain.Add(record);
      }
      if (Due(c.sort, i, random)) {
        list.Sort();
        plain.Sort();
      }
      if (Due(c.look, i, random)) {
        ASSERT_EQ(Whole(list.Items()), Whole(plain.items)) << step;
      }
    }
    if (c.sort_at_end) {
      list.Sort();
      plain.Sort();
    }
    ASSERT_EQ(Whole(list.Items()), Whole(plain.items)) << where;
  }
}

// The order of records that compare equal comes from the exact sequence of
// sorts; random steps on lists full of ties must leave the list as the plain
// steps leave the reference.
TEST(RecordListDifferenceTest, RandomStepsGiveWhatThePlainStepsGive) {
  for (const StepCase& c : kStepCases) {
    RunStepCase(c);
    if (testing::Test::HasFatalFailure()) return;
  }
}

// The fresh order of a run loaded from empty, against doing every step: the
// record appended, then the run reordered as the sort does.
TEST(LongRunTest, FreshOrdersAreThoseOfLoadingOneRecordAtATime) {
  std::vector<std::size_t> lengths(1201);
  std::iota(lengths.begin(), lengths.end(), 0u);
  for (std::size_t large : {2047u, 2048u, 2049u, 3001u})
    lengths.push_back(large);
  std::vector<FreshOrder> orders;
  FreshRunOrders(lengths, orders);
  ASSERT_EQ(orders.size(), lengths.size());
  std::vector<std::uint32_t> run;
  std::size_t next = 0;
  while (next < lengths.size()) {
    if (run.size() == lengths[next]) {
      ASSERT_EQ(orders[next], run) << "run of " << run.size();
      ++next;
      continue;
    }
    run.push_back(static_cast<std::uint32_t>(run.size()));
    ReorderEqualRun(run);
  }
  // A single length, and lengths far apart, come out the same.
  for (const std::size_t k : {1u, 2u, 5u, 64u, 1001u, 3001u}) {
    const std::size_t one[] = {k};
    std::vector<FreshOrder> alone;
    FreshRunOrders(one, alone);
    const auto at = std::find(lengths.begin(), lengths.end(), k);
    ASSERT_EQ(alone[0], orders[static_cast<std::size_t>(at - lengths.begin())])
        << k;
  }
}

// The literal load: each record appended, then the run reordered as the
// sort does; calls check(run) at every length up to longest.
template <typename Check>
void LoadOneRecordAtATime(std::size_t longest, Check check) {
  std::vector<std::uint32_t> run;
  check(run);
  while (run.size() < longest) {
    run.push_back(static_cast<std::uint32_t>(run.size()));
    ReorderEqualRun(run);
    check(run);
  }
}

// Past forest_queue_size records in its queue, FreshRunOrders keeps the
// queue as forests cut at a depth that grows with it; every length, on both
// sides of where it changes method and of every change of depth, must be
// the literal load's.
TEST(LongRunTest, FreshOrdersFromForestsAreThoseOfTheLiteralLoad) {
  constexpr std::size_t kLongest = 3000;
  std::vector<std::size_t> lengths(kLongest + 1);
  std::iota(lengths.begin(), lengths.end(), 0u);
  std::vector<std::vector<std::uint32_t>> loaded;
  LoadOneRecordAtATime(kLongest, [&](const std::vector<std::uint32_t>& run) {
    loaded.push_back(run);
  });
  for (const std::size_t forest_queue_size : {1u, 2u, 17u, 160u, 700u}) {
    std::vector<FreshOrder> orders;
    FreshRunOrders(lengths, orders, forest_queue_size);
    for (std::size_t k = 0; k <= kLongest; ++k)
      ASSERT_EQ(orders[k], loaded[k])
          << "run of " << k << ", forests from " << forest_queue_size;
  }
  // A few lengths alone, each reaching the forests from the array on its
  // own: just below, at and just above the change, and far past it.
  constexpr std::size_t kForestQueueFrom = 300;
  for (const std::size_t k : {599u, 600u, 601u, 602u, 603u, 2999u}) {
    const std::size_t one[] = {k};
    std::vector<FreshOrder> alone;
    FreshRunOrders(one, alone, kForestQueueFrom);
    ASSERT_EQ(alone[0], loaded[k]) << k;
  }
}

// Long runs, where the forests are cut deeper, at a few random lengths.
TEST(LongRunTest, LongFreshOrdersFromForestsAreThoseOfTheLiteralLoad) {
  std::mt19937 random(11);
  std::vector<std::size_t> lengths;
  for (int i = 0; i < 5; ++i)
    lengths.push_back(
        std::uniform_int_distribution<std::size_t>(3000, 12000)(random));
  std::sort(lengths.begin(), lengths.end());
  std::vector<FreshOrder> orders;
  FreshRunOrders(lengths, orders, 64);
  std::size_t next = 0;
  LoadOneRecordAtATime(
      lengths.back(), [&](const std::vector<std::uint32_t>& run) {
        if (next < lengths.size() && run.size() == lengths[next]) {
          EXPECT_EQ(orders[next], run) << "run of " << run.size();
          ++next;
        }
      });
  EXPECT_EQ(next, lengths.size());
}

// A run that starts in a given order and then takes records is the fresh
// run of its final length with the records relabelled.
TEST(LongRunTest, ARunFromAnyStartOrderIsTheFreshOrderRelabelled) {
  struct Case {
    std::size_t start_length;
    std::size_t appended;
    unsigned seed;
  };
  const Case cases[] = {{0, 1, 1},     {1, 1, 2},      {2, 7, 3},
                        {64, 1, 4},    {64, 937, 5},   {65, 936, 6},
                        {500, 500, 7}, {501, 1500, 8}, {1000, 3, 9}};
  for (const Case& c : cases) {
    std::mt19937 random(c.seed);
    std::vector<std::uint32_t> expected(c.start_length + c.appended);
    std::iota(expected.begin(), expected.end(), 100u);
    std::shuffle(expected.begin(),
                 expected.begin() + static_cast<std::ptrdiff_t>(c.start_length),
                 random);
    std::vector<std::uint32_t> run = expected;
    for (std::size_t k = c.start_length + 1; k <= expected.size(); ++k)
      ReorderEqualRun(std::span(expected).first(k));
    const std::size_t lengths[] = {c.start_length, run.size()};
    // The fresh orders by block moves, and from forests from a queue of 40.
    for (const std::size_t forest_queue_size :
         {kForestQueueSize, std::size_t{40}}) {
      std::vector<FreshOrder> orders;
      FreshRunOrders(lengths, orders, forest_queue_size);
      std::vector<std::uint32_t> relabelled = run;
      std::vector<std::uint32_t> scratch;
      RelabelFreshOrder(orders[0], orders[1], relabelled, scratch);
      ASSERT_EQ(relabelled, expected) << c.start_length << " + " << c.appended
                                      << ", forests from " << forest_queue_size;
    }
  }
}

TEST(RecordListDifferenceTest, ZeroAndMinusZeroAreTheSameTime) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  auto first = std::make_unique<TRecord>(Make(0.0, -0.0, "k", "first"));
  auto second = std::make_unique<TRecord>(Make(-0.0, 0.0, "k", "second"));
  auto other = std::make_unique<TRecord>(Make(-0.0, 0.0, "k2", "other"));
  EXPECT_TRUE(list.Add(first));
  EXPECT_TRUE(list.Add(other));
  EXPECT_FALSE(list.Add(second));
  EXPECT_EQ(list.IndexOf(Make(-0.0, -0.0, "k", "")), 1);
  list.Delete(Make(0.0, 0.0, "k", ""));
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(list.Items()[0]->LabelText, "other");
}

// The list's order needs times that compare; a time that is not finite is
// refused as a bad argument, and the list stays as it was.
TEST(RecordListDifferenceTest, TimesThatAreNotFiniteAreRefused) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  auto held = std::make_unique<TRecord>(Make(1, 2, "k", "held"));
  ASSERT_TRUE(list.Add(held));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> bad[] = {
      {nan, 2}, {1, nan}, {inf, 2}, {1, -inf}, {-inf, inf}};
  for (const auto& [start, end] : bad) {
    auto record = std::make_unique<TRecord>(Make(start, end, "k", "bad"));
    EXPECT_THROW(list.Add(record), Error);
    EXPECT_NE(record, nullptr);
  }
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(list.Items()[0]->LabelText, "held");
}

// --- Whole runs through the list file ---------------------------------------

// A record's line as another program may write it: its texts as they stand,
// double quotes and all.
std::string ForeignLine(const TRecord& record) {
  const std::string written = ToLine(record, GermanSettings());
  // The opening quote, the two texts and the separator after each.
  const std::size_t texts =
      1 + record.LabelText.size() + 3 + record.KeyText.size() + 3;
  return "\"" + record.LabelText + "\",\"" + record.KeyText + "\",\"" +
         written.substr(texts);
}

// Each apostrophe of the key as a double quote or left, at random.
void QuoteSomeApostrophes(TRecord& record, std::mt19937& random) {
  for (char& c : record.KeyText) {
    if ((c == '\'' || c == '"') && random() % 2 == 0) c = c == '"' ? '\'' : '"';
  }
}

TEST(ListFileDifferenceTest,
     LoadCommandSaveGivesTheSameBytesAsThePlainAlgorithm) {
  std::mt19937 random(31337);
  for (int round = 0; round < 240; ++round) {
    const auto arrival = static_cast<Arrival>(round % 4);
    const int times = round % 3 == 0 ? 400 : 15;
    RecordSource source(random, 1 + static_cast<int>(random() % times),
                        1 + static_cast<int>(random() % 40),
                        Apostrophes::kInSomeKeys);
    std::vector<TRecord> records;
    const std::size_t count = random() % (round % 10 < 2 ? 700 : 120);
    for (std::size_t i = 0; i < count; ++i) records.push_back(source.Any());
    Arrange(records, arrival, random);
    // Lines written by others: a key's apostrophe given as a double quote,
    // and now and then a line again later with another label, spelt either
    // way, which is the same record.
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (random() % 10 != 0) continue;
      TRecord twin = records[i];
      twin.LabelText = source.Label();
      const std::size_t after = i + 1 + random() % (records.size() - i);
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(after),
                     twin);
    }
    for (TRecord& r : records) QuoteSomeApostrophes(r, random);

    std::string content;
    for (const TRecord& r : records) {
      if (random() % 40 == 0) content += " \t";
      content += ForeignLine(r);
      content += random() % 8 == 0 ? "\n" : "\r\n";
    }
    if (random() % 15 == 0 && !content.empty()) {
      // A line that does not read, somewhere: loading stops there.
      const std::size_t at = content.find('\n', random() % content.size());
      if (at != std::string::npos) content.insert(at + 1, "\"broken\r\n");
    }

    const char* words[] = {"ADD", "ADD", "DEL", "NOP"};
    const std::string word = words[random() % 4];
    TRecord record = source.Any();
    switch (random() % 4) {
      case 0:  // newer than all, as the calling application mostly adds
        record.StartTime = source.Time(1000);
        record.EndTime = source.Time(1001);
        break;
      case 1:  // older than all
        record.StartTime = source.Time(-5);
        break;
      case 2:  // one of the file's records, perhaps with another label
        if (!records.empty()) {
          // As the driver gives it: its key as the file will hold it.
          record = AsStored(records[random() % records.size()],
                            LineDateSettings(GermanSettings(), 2005))
                       .value();
          record.LabelText = source.Label();
        }
        break;
    }
    const ListFileRun expected = RunPlain(content, word, record);
    const ListFileRun actual = RunList(content, word, record);
    ASSERT_EQ(actual.complete, expected.complete) << "round " << round;
    ASSERT_EQ(actual.loaded, expected.loaded) << "round " << round;
    ASSERT_EQ(actual.saved, expected.saved) << "round " << round << " " << word;
  }
}

}  // namespace
}  // namespace reclist
