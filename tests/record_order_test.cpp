// The list against the plain reference: the same records in the same order,
// ties included, and the same file bytes, for random lists full of ties that
// arrive in order, out of order and anything between. Also the facts about
// sorting an ordered list that the list relies on to skip most sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "order/long_run.h"
#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"
#include "record_list/run_replay.h"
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

// Random records drawn from few times and few keys, so that ties and
// duplicates (same times and key, another label) are common.
class RecordSource {
 public:
  RecordSource(std::mt19937& random, int times, int keys)
      : random_(random), times_(times), keys_(keys) {}

  // Times given as days and whole seconds, so they survive the list file.
  double Time(int n) const { return 38000 + n / 3 + (n % 3) * 3600 / 86400.0; }

  TRecord Any() {
    const int start = static_cast<int>(random_() % times_);
    const int end = start + static_cast<int>(random_() % 3);
    return Make(Time(start), Time(end), "k" + std::to_string(random_() % keys_),
                Label());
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
  int counter_ = 0;
};

std::vector<std::string> Lines(const std::vector<const TRecord*>& items) {
  std::vector<std::string> lines;
  for (const TRecord* r : items)
    lines.push_back(r->LabelText + "|" + ToLine(*r, GermanSettings()));
  return lines;
}

std::vector<std::string> Lines(const std::vector<TRecord>& items) {
  std::vector<std::string> lines;
  for (const TRecord& r : items)
    lines.push_back(r.LabelText + "|" + ToLine(r, GermanSettings()));
  return lines;
}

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

TEST(RecordListDifferenceTest, StepsGiveTheSameOrderAsThePlainAlgorithm) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  std::mt19937 random(2024);
  for (int round = 0; round < 160; ++round) {
    const auto arrival = static_cast<Arrival>(round % 4);
    const int times = round % 3 == 0 ? 300 : 12;
    RecordSource source(random, 1 + static_cast<int>(random() % times),
                        1 + static_cast<int>(random() % 30));
    std::vector<TRecord> stream;
    const std::size_t count = 1 + random() % (round % 10 < 2 ? 600 : 150);
    for (std::size_t i = 0; i < count; ++i) stream.push_back(source.Any());
    Arrange(stream, arrival, random);

    TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
    reference::List plain;
    for (const TRecord& record : stream) {
      switch (random() % 20) {
        case 0: {  // one of the held records, or one like it
          const TRecord probe =
              random() % 2 == 0 || plain.items.empty()
                  ? source.Any()
                  : plain.items[random() % plain.items.size()];
          ASSERT_EQ(list.IndexOf(probe), plain.IndexOf(probe))
              << "round " << round;
          list.Delete(probe);
          plain.Delete(probe);
          break;
        }
        case 1:
          list.Sort();
          plain.Sort();
          break;
        default: {
          auto owned = std::make_unique<TRecord>(record);
          const bool held = plain.IndexOf(record) >= 0;
          ASSERT_EQ(list.Add(owned), !held);
          ASSERT_EQ(owned == nullptr, !held);
          plain.Add(record);
        }
      }
      // Looking now and then, but mostly letting the steps run on unseen.
      if (random() % 50 == 0) {
        ASSERT_EQ(Lines(list.Items()), Lines(plain.items)) << "round " << round;
      }
    }
    ASSERT_EQ(Lines(list.Items()), Lines(plain.items)) << "round " << round;
  }
}

// One long run of equal times, grown one record at a time from empty or
// from an order it was given: looked at now and then (which settles it),
// sorted again between records, with records after and before it, held
// keys offered again, and members deleted.
struct LongRunCase {
  int count;
  int look_every;    // Items() after every so many records; 0: never
  int sort_every;    // an extra Sort() after every so many; 0: never
  int delete_every;  // a member deleted after every so many; 0: never
  int again_every;   // a held key offered again after every so many; 0: never
  int other_every;   // a record with other times after every so many; 0: never
  unsigned seed;
};

const LongRunCase kLongRunCases[] = {
    {1000, 0, 0, 0, 0, 0, 1},        // from empty, even
    {1001, 0, 0, 0, 0, 0, 2},        // from empty, odd
    {900, 0, 0, 0, 0, 97, 3},        // records after and before it
    {999, 300, 0, 0, 0, 0, 4},       // from the order it was looked at
    {1000, 0, 301, 0, 0, 0, 5},      // an extra sort breaks the taking
    {800, 0, 0, 0, 7, 0, 6},         // held keys again: the first one stays
    {900, 400, 250, 173, 11, 89, 7}  // all of it
};

TEST(RecordListDifferenceTest, OneLongRunOfEqualTimes) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  for (const LongRunCase& c : kLongRunCases) {
    const std::string seed = "seed " + std::to_string(c.seed);
    std::mt19937 random(c.seed);
    TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
    reference::List plain;
    auto every = [](int i, int period) {
      return period > 0 && i % period == 0;
    };
    // The reference sorts the whole run for every record; under the address
    // sanitizer the runs are about half as long, of the same parity.
#if defined(__SANITIZE_ADDRESS__)
    const int count = c.count / 4 * 2 + c.count % 2;
#else
    const int count = c.count;
#endif
    for (int i = 1; i <= count; ++i) {
      const double start = !every(i, c.other_every) ? 3 : (i % 2 ? 5 : 1);
      TRecord record =
          Make(start, 4, "k" + std::to_string(i), std::to_string(i));
      if (every(i, c.again_every)) {
        record.KeyText = "k" + std::to_string(1 + random() % i);
        record.LabelText = "again " + std::to_string(i);
      }
      auto owned = std::make_unique<TRecord>(record);
      const bool held = plain.IndexOf(record) >= 0;
      ASSERT_EQ(list.Add(owned), !held) << seed << ", record " << i;
      plain.Add(record);
      if (every(i, c.sort_every)) {
        list.Sort();
        plain.Sort();
      }
      if (every(i, c.delete_every)) {
        const TRecord member =
            Make(3, 4, "k" + std::to_string(1 + random() % i));
        ASSERT_EQ(list.IndexOf(member), plain.IndexOf(member))
            << seed << ", record " << i;
        list.Delete(member);
        plain.Delete(member);
      }
      if (every(i, c.look_every)) {
        ASSERT_EQ(Lines(list.Items()), Lines(plain.items))
            << seed << ", record " << i;
      }
    }
    list.Sort();
    plain.Sort();
    ASSERT_EQ(Lines(list.Items()), Lines(plain.items)) << seed;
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
    std::vector<FreshOrder> orders;
    FreshRunOrders(lengths, orders);
    std::vector<std::uint32_t> scratch;
    RelabelFreshOrder(orders[0], orders[1], run, scratch);
    ASSERT_EQ(run, expected) << c.start_length << " + " << c.appended;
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

TEST(ListFileDifferenceTest,
     LoadCommandSaveGivesTheSameBytesAsThePlainAlgorithm) {
  std::mt19937 random(31337);
  for (int round = 0; round < 240; ++round) {
    const auto arrival = static_cast<Arrival>(round % 4);
    const int times = round % 3 == 0 ? 400 : 15;
    RecordSource source(random, 1 + static_cast<int>(random() % times),
                        1 + static_cast<int>(random() % 40));
    std::vector<TRecord> records;
    const std::size_t count = random() % (round % 10 < 2 ? 700 : 120);
    for (std::size_t i = 0; i < count; ++i) records.push_back(source.Any());
    Arrange(records, arrival, random);

    std::string content;
    for (const TRecord& r : records) {
      if (random() % 40 == 0) content += " \t";
      content += ToLine(r, GermanSettings());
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
          record = records[random() % records.size()];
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
