// The list against the plain reference on list files of every shape the list
// must load fast: random order with few or many ties, in short or long
// groups, reversed, one run of equal times, sorted blocks in random order,
// long runs in order, runs in order whose lengths repeat, and runs standing
// where the quicksort cuts its ranges. Each file is loaded through both,
// changed and saved, and the saved file loaded again, as the calling
// application's runs follow one another; the records' order after loading
// and the saved bytes must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "record_list/UnitRecordList.h"
#include "tests/list_file_runs.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

enum class Shape {
  kRandomFewTies,    // random order, 1% of the records in pairs of equal times
  kRandomManyTies,   // random order, 30% in groups of 2 to 5
  kRandomLongTies,   // random order, 30% in groups of 5 to 10
  kRandomEagerTies,  // random order, 30% in groups of 11 to 40, some keys
                     // held twice in a group
  kTwoPairs,         // random order, every record one of two pairs of times,
                     // some keys held twice in a pair
  kThreePairs,       // the same with three pairs
  kReversed,         // earliest start first, 1% in pairs
  kOneRun,           // every record has the same times
  kSawtooth,         // blocks of 100 in order, the blocks in random order
  kLongRuns,         // in order, in runs of run_length records
  kRunsAtCuts,       // in order, runs of 2 to 9 around the quicksort's cuts
  kSharedLengths,    // in order, runs whose lengths come from a few, in turn,
                     // with some keys held twice in a run
};

// The newest start, in seconds from 30.12.1899 00:00.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t k2005 = 38710 * kDay + 20 * 3600;  // 24.12.2005 20:00
// Before 1900 the date values are negative, and later times of one day have
// lower values.
constexpr std::int64_t k1850 = -18262 * kDay + 9 * 3600;
// The values jump from just above 0 to just above -2 a few hours back.
constexpr std::int64_t kNearZero = 3 * 3600;

// The date value of a time, as its date and time of day are read: the days
// before 30.12.1899 count down, the time of day is added to their size.
double Value(std::int64_t seconds) {
  const std::int64_t day =
      seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
  const double time_of_day = static_cast<double>(seconds - day * kDay) / kDay;
  return day >= 0 ? static_cast<double>(day) + time_of_day
                  : static_cast<double>(day) - time_of_day;
}

// The reference sorts the whole list for every record, so its time grows
// with the square of the count, and it is some twenty times slower under the
// address sanitizer; there the files are half as long, of the same parity.
std::size_t Scaled(std::size_t count) {
#if defined(__SANITIZE_ADDRESS__)
  return count / 4 * 2 + count % 2;
#else
  return count;
#endif
}

struct ShapeCase {
  Shape shape;
  std::size_t count;
  unsigned seed;
  std::int64_t newest = k2005;
  std::size_t run_length = 1000;  // for kLongRuns
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
  *out << "shape " << static_cast<int>(c.shape) << ", " << c.count
       << " records, seed " << c.seed << ", newest " << c.newest;
}

// Where the quicksort cuts an ordered list of distinct records, down to a
// few levels: the middle of each range and of the ranges on either side.
void CutPoints(std::ptrdiff_t left, std::ptrdiff_t right, int levels,
               std::vector<std::ptrdiff_t>& cuts) {
  if (left >= right || levels == 0) return;
  const std::ptrdiff_t middle = (left + right) / 2;
  cuts.push_back(middle);
  CutPoints(left, middle - 1, levels - 1, cuts);
  CutPoints(middle + 1, right, levels - 1, cuts);
}

// Runs of odd and even lengths that start, end or stand centred at the cuts
// of both sorts that matter most: after loading count records, and after
// adding one more.
std::vector<std::size_t> RunsAtCuts(std::size_t count) {
  std::vector<std::ptrdiff_t> cuts;
  CutPoints(0, static_cast<std::ptrdiff_t>(count) - 1, 3, cuts);
  CutPoints(0, static_cast<std::ptrdiff_t>(count), 3, cuts);
  std::sort(cuts.begin(), cuts.end());
  const std::size_t lengths[] = {2, 3, 4, 5, 8, 9};
  std::vector<std::size_t> sizes;
  std::size_t placed = 0;
  for (std::size_t n = 0; n < cuts.size(); ++n) {
    const std::size_t length = lengths[n % std::size(lengths)];
    const std::size_t back =
        n % 3 == 0 ? 0 : (n % 3 == 1 ? length - 1 : length / 2);
    const auto cut = static_cast<std::size_t>(cuts[n]);
    if (cut < back || cut - back < placed || cut - back + length > count)
      continue;
    sizes.insert(sizes.end(), cut - back - placed, 1);
    sizes.push_back(length);
    placed = cut - back + length;
  }
  sizes.insert(sizes.end(), count - placed, 1);
  return sizes;
}

// Sizes of the groups of equal times: fraction of the records in groups of
// smallest to largest, the others alone.
std::vector<std::size_t> GroupSizes(std::mt19937& random, std::size_t count,
                                    double fraction, std::size_t smallest,
                                    std::size_t largest) {
  const double mean = static_cast<double>(smallest + largest) / 2;
  const double chance = fraction / (mean * (1 - fraction) + fraction);
  std::bernoulli_distribution grouped(chance);
  std::vector<std::size_t> sizes;
  for (std::size_t held = 0; held < count;) {
    const std::size_t size =
        grouped(random) ? smallest + random() % (largest - smallest + 1) : 1;
    sizes.push_back(std::min(size, count - held));
    held += sizes.back();
  }
  return sizes;
}

// The records of a list file of the shape, in the file's order; labels and
// keys count up in list order.
std::vector<TRecord> ShapedRecords(const ShapeCase& shape_case) {
  ShapeCase c = shape_case;
  c.count = Scaled(c.count);
  c.run_length = Scaled(c.run_length);
  std::mt19937 random(c.seed);
  std::vector<std::size_t> sizes;
  switch (c.shape) {
    case Shape::kRandomManyTies:
      sizes = GroupSizes(random, c.count, 0.30, 2, 5);
      break;
    case Shape::kRandomLongTies:
      sizes = GroupSizes(random, c.count, 0.30, 5, 10);
      break;
    case Shape::kRandomEagerTies:
      sizes = GroupSizes(random, c.count, 0.30, 11, 40);
      break;
    case Shape::kTwoPairs:
      sizes = {c.count / 2, c.count - c.count / 2};
      break;
    case Shape::kThreePairs:
      sizes = {c.count / 3, c.count / 3, c.count - 2 * (c.count / 3)};
      break;
    case Shape::kOneRun:
      sizes = {c.count};
      break;
    case Shape::kLongRuns:
      for (std::size_t held = 0; held < c.count; held += c.run_length)
        sizes.push_back(std::min(c.run_length, c.count - held));
      break;
    case Shape::kRunsAtCuts:
      sizes = RunsAtCuts(c.count);
      break;
    case Shape::kSharedLengths: {
      // Around the length from which runs take records without reordering,
      // and longer, odd and even, each length many times.
      const std::size_t lengths[] = {1, 2, 63, 64, 65, 130, 1, 131, 64, 300};
      for (std::size_t held = 0, n = 0; held < c.count; held += sizes.back())
        sizes.push_back(
            std::min(lengths[n++ % std::size(lengths)], c.count - held));
      break;
    }
    default:
      sizes = GroupSizes(random, c.count, 0.01, 2, 2);
  }
  // Distinct times, one per group, in list order.
  std::vector<TRecord> groups;
  std::int64_t start = c.newest;
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    start -= 1 + static_cast<std::int64_t>(random() % 600);
    TRecord times;
    times.StartTime = Value(start);
    times.EndTime = Value(start + static_cast<std::int64_t>(random() % 7201));
    groups.push_back(times);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TRecord& a, const TRecord& b) {
                     return CompareRecords(a, b) < 0;
                   });
  std::vector<TRecord> records;
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    for (std::size_t i = 0; i < sizes[n]; ++i) {
      TRecord record = groups[n];
      record.LabelText = "Termin " + std::to_string(records.size());
      record.KeyText = "K" + std::to_string(records.size());
      records.push_back(std::move(record));
    }
  }
  if (c.shape == Shape::kSharedLengths || c.shape == Shape::kRandomEagerTies ||
      c.shape == Shape::kTwoPairs || c.shape == Shape::kThreePairs) {
    // Some records of a run repeat an earlier one's key: the first one read
    // stays.
    for (std::size_t i = 5; i < records.size(); i += 17) {
      if (CompareRecords(records[i - 5], records[i]) == 0)
        records[i].KeyText = records[i - 5].KeyText;
    }
  }
  switch (c.shape) {
    case Shape::kRandomFewTies:
    case Shape::kRandomManyTies:
    case Shape::kRandomLongTies:
    case Shape::kRandomEagerTies:
    case Shape::kTwoPairs:
    case Shape::kThreePairs:
      std::shuffle(records.begin(), records.end(), random);
      break;
    case Shape::kReversed:
      std::reverse(records.begin(), records.end());
      break;
    case Shape::kSawtooth: {
      std::vector<std::size_t> blocks((records.size() + 99) / 100);
      for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b] = b * 100;
      std::shuffle(blocks.begin(), blocks.end(), random);
      std::vector<TRecord> shuffled;
      for (const std::size_t first : blocks) {
        const std::size_t last = std::min(first + 100, records.size());
        shuffled.insert(shuffled.end(),
                        records.begin() + static_cast<std::ptrdiff_t>(first),
                        records.begin() + static_cast<std::ptrdiff_t>(last));
      }
      records = std::move(shuffled);
      break;
    }
    default:
      break;
  }
  return records;
}

std::string FileText(const std::vector<TRecord>& records) {
  std::string text;
  for (const TRecord& r : records) text += ToLine(r, GermanSettings()) + "\r\n";
  return text;
}

// The records of a list file, in its order.
std::vector<TRecord> ReadRecords(const std::string& content) {
  const LineDateSettings dates(GermanSettings(), 2005);
  std::vector<TRecord> records;
  std::string scratch;
  ForEachLine(content, scratch, [&](std::string_view line) {
    records.push_back(ReadLine(line, dates).value());
    return true;
  });
  return records;
}

// The first line where two lists of lines differ, for a short message.
std::string FirstDifference(const std::vector<std::string>& actual,
                            const std::vector<std::string>& expected) {
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const std::string a = i < actual.size() ? actual[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    if (a != e) {
      return "at line " + std::to_string(i) + " of " +
             std::to_string(expected.size()) + ": " + a + "\n  expected " + e;
    }
  }
  return "none";
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// One run through both; returns the file it saved.
std::string CheckRun(const std::string& content, const std::string& word,
                     const TRecord& record) {
  const ListFileRun expected = RunPlain(content, word, record);
  const ListFileRun actual = RunList(content, word, record);
  EXPECT_TRUE(expected.complete);
  EXPECT_EQ(actual.complete, expected.complete);
  EXPECT_TRUE(actual.loaded == expected.loaded)
      << "loaded order differs "
      << FirstDifference(actual.loaded, expected.loaded);
  EXPECT_TRUE(actual.saved == expected.saved)
      << "saved file differs after " << word << " "
      << FirstDifference(SplitLines(actual.saved), SplitLines(expected.saved));
  return actual.saved;
}

TRecord WithTimes(double start, double end, std::string key) {
  TRecord record;
  record.StartTime = start;
  record.EndTime = end;
  record.KeyText = std::move(key);
  record.LabelText = "Neu";
  return record;
}

// The first and one past the last position of the longest run of equal
// times in an ordered list.
std::pair<std::size_t, std::size_t> LongestRun(
    const std::vector<TRecord>& held) {
  std::pair<std::size_t, std::size_t> longest{0, held.empty() ? 0 : 1};
  for (std::size_t first = 0; first < held.size();) {
    std::size_t last = first + 1;
    while (last < held.size() && CompareRecords(held[first], held[last]) == 0)
      ++last;
    if (last - first > longest.second - longest.first) longest = {first, last};
    first = last;
  }
  return longest;
}

// What one run of a chain does, given the list as the last run saved it.
struct Step {
  const char* what;
  const char* word;
  TRecord (*record)(const std::vector<TRecord>& held);
};

const Step kChain[] = {
    {"add at the front", "ADD",
     [](const std::vector<TRecord>& held) {
       return WithTimes(held.front().StartTime + 1, held.front().EndTime + 1,
                        "front");
     }},
    {"add into the longest run", "ADD",
     [](const std::vector<TRecord>& held) {
       const TRecord& in_run = held[LongestRun(held).first];
       return WithTimes(in_run.StartTime, in_run.EndTime, "run");
     }},
    {"add in the middle with times of its own", "ADD",
     [](const std::vector<TRecord>& held) {
       const TRecord& middle = held[held.size() / 2];
       return WithTimes(middle.StartTime, middle.EndTime + 1.0 / kDay,
                        "middle");
     }},
    {"add with the times of a record in the middle", "ADD",
     [](const std::vector<TRecord>& held) {
       const TRecord& middle = held[held.size() / 3];
       return WithTimes(middle.StartTime, middle.EndTime, "beside");
     }},
    {"add at the end", "ADD",
     [](const std::vector<TRecord>& held) {
       return WithTimes(held.back().StartTime - 1, held.back().EndTime, "end");
     }},
    {"delete from the middle of the longest run", "DEL",
     [](const std::vector<TRecord>& held) {
       const auto [first, last] = LongestRun(held);
       return held[(first + last) / 2];
     }},
    {"add a held record again with another label", "ADD",
     [](const std::vector<TRecord>& held) {
       TRecord again = held[held.size() / 4];
       again.LabelText = "again";
       return again;
     }},
    {"delete the front record", "DEL",
     [](const std::vector<TRecord>& held) { return held.front(); }},
    {"delete the last record of the longest run", "DEL",
     [](const std::vector<TRecord>& held) {
       return held[LongestRun(held).second - 1];
     }},
    {"rewrite only", "NOP",
     [](const std::vector<TRecord>& held) { return held.front(); }},
};

class AnyOrderTest : public testing::TestWithParam<ShapeCase> {};

// The calling application's usual run on a file of the shape: a record newer
// than all others joins it.
TEST_P(AnyOrderTest, LoadingAndAddingGiveWhatThePlainAlgorithmGives) {
  const std::string content = FileText(ShapedRecords(GetParam()));
  const std::vector<TRecord> held = ReadRecords(content);
  const auto newest = std::max_element(held.begin(), held.end(),
                                       [](const TRecord& a, const TRecord& b) {
                                         return CompareRecords(a, b) > 0;
                                       });
  CheckRun(content, "ADD",
           WithTimes(newest->StartTime + 1.0 / 24, newest->EndTime, "new"));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AnyOrderTest,
    testing::Values(ShapeCase{Shape::kRandomFewTies, 2000, 1},
                    ShapeCase{Shape::kRandomFewTies, 1501, 2, k1850},
                    ShapeCase{Shape::kRandomManyTies, 2000, 3},
                    ShapeCase{Shape::kRandomManyTies, 1500, 4, kNearZero},
                    ShapeCase{Shape::kRandomLongTies, 2000, 15},
                    ShapeCase{Shape::kRandomLongTies, 1501, 16, k1850},
                    ShapeCase{Shape::kRandomLongTies, 1500, 17, kNearZero},
                    ShapeCase{Shape::kReversed, 2000, 5},
                    ShapeCase{Shape::kReversed, 1500, 6, k1850},
                    ShapeCase{Shape::kOneRun, 1500, 7},
                    ShapeCase{Shape::kOneRun, 1499, 8},
                    ShapeCase{Shape::kSawtooth, 2000, 9},
                    ShapeCase{Shape::kSawtooth, 1550, 10, kNearZero},
                    ShapeCase{Shape::kLongRuns, 1500, 11, k2005, 500},
                    ShapeCase{Shape::kLongRuns, 1500, 12, k1850, 499},
                    ShapeCase{Shape::kRunsAtCuts, 2000, 13},
                    ShapeCase{Shape::kRunsAtCuts, 1501, 14, k1850},
                    ShapeCase{Shape::kSharedLengths, 1600, 15},
                    ShapeCase{Shape::kSharedLengths, 1301, 16, kNearZero},
                    ShapeCase{Shape::kLongRuns, 1600, 17, k2005, 160},
                    ShapeCase{Shape::kRandomEagerTies, 3000, 18},
                    ShapeCase{Shape::kRandomEagerTies, 2501, 19, kNearZero},
                    ShapeCase{Shape::kTwoPairs, 3000, 20},
                    ShapeCase{Shape::kTwoPairs, 2001, 21, k1850},
                    ShapeCase{Shape::kThreePairs, 3000, 22},
                    ShapeCase{Shape::kThreePairs, 2002, 23, kNearZero}));

class RunChainTest : public testing::TestWithParam<ShapeCase> {};

// Runs follow one another on one file; each loads what the last one saved.
TEST_P(RunChainTest, EachRunGivesWhatThePlainAlgorithmGives) {
  std::string content = FileText(ShapedRecords(GetParam()));
  for (const Step& step : kChain) {
    content = CheckRun(content, step.word, step.record(ReadRecords(content)));
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "in the step: " << step.what;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RunChainTest,
    testing::Values(ShapeCase{Shape::kRandomFewTies, 500, 21},
                    ShapeCase{Shape::kRandomManyTies, 501, 22, k1850},
                    ShapeCase{Shape::kRandomLongTies, 800, 31},
                    ShapeCase{Shape::kRandomLongTies, 701, 32, kNearZero},
                    ShapeCase{Shape::kReversed, 500, 23, kNearZero},
                    ShapeCase{Shape::kOneRun, 600, 24},
                    ShapeCase{Shape::kOneRun, 601, 25},
                    ShapeCase{Shape::kSawtooth, 550, 26},
                    ShapeCase{Shape::kLongRuns, 600, 27, k2005, 200},
                    ShapeCase{Shape::kLongRuns, 600, 28, k1850, 201},
                    ShapeCase{Shape::kRunsAtCuts, 500, 29},
                    ShapeCase{Shape::kRunsAtCuts, 501, 30, kNearZero},
                    ShapeCase{Shape::kLongRuns, 700, 31, k2005, 131},
                    ShapeCase{Shape::kSharedLengths, 700, 32, k1850},
                    ShapeCase{Shape::kRandomEagerTies, 800, 33},
                    ShapeCase{Shape::kTwoPairs, 601, 34},
                    ShapeCase{Shape::kThreePairs, 600, 35, k1850}));

}  // namespace
}  // namespace reclist
