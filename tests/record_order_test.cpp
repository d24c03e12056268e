// The list against the plain reference: the same records in the same order,
// ties included, and the same file bytes, for random lists full of ties that
// arrive in order, out of order and anything between. Also the facts about
// sorting an ordered list that the list relies on to skip most sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"
#include "record_list/record_store.h"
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

TEST(RecordListDifferenceTest, OneLongRunOfEqualTimes) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  reference::List plain;
  for (int i = 0; i < 1500; ++i) {
    // Mostly the one run, sometimes a record after it or before it.
    const double start = i % 97 == 0 ? 5 : (i % 89 == 0 ? 1 : 3);
    const TRecord record =
        Make(start, 4, "k" + std::to_string(i), std::to_string(i));
    auto owned = std::make_unique<TRecord>(record);
    list.Add(owned);
    plain.Add(record);
    if (i % 500 == 499) {
      ASSERT_EQ(Lines(list.Items()), Lines(plain.items)) << i;
    }
  }
  list.Sort();
  plain.Sort();
  ASSERT_EQ(Lines(list.Items()), Lines(plain.items));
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

// Times that are not numbers compare equal to everything, so the records are
// in no true order any more; the steps must still come out as plain ones do.
TEST(RecordListDifferenceTest, TimesThatAreNotNumbers) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  std::mt19937 random(99);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 40; ++round) {
    TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
    reference::List plain;
    for (int i = 0; i < 60; ++i) {
      const double values[] = {1, 2, 3, inf, -inf, nan};
      const double start = values[random() % (i < 20 ? 5 : 6)];
      const TRecord record =
          Make(start, values[random() % 6], "k" + std::to_string(random() % 5),
               std::to_string(i));
      if (random() % 9 == 0) {
        ASSERT_EQ(list.IndexOf(record), plain.IndexOf(record));
        list.Delete(record);
        plain.Delete(record);
      } else {
        auto owned = std::make_unique<TRecord>(record);
        list.Add(owned);
        plain.Add(record);
      }
    }
    list.Sort();
    plain.Sort();
    ASSERT_EQ(Lines(list.Items()), Lines(plain.items)) << "round " << round;
  }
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
