/*
 * Tests the record list against a fake disk and message box: record identity and order, adding and
 * deleting, and loading and saving the list file with its failure paths. Each list gets a path and
 * a Services value holding the fakes, German settings and the year 2005. The fixture's tests share
 * one disk and box, so a file must be set before MakeList, and box.texts collects every message
 * shown.
 */
#include "record_list/UnitRecordList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

// 24.12.2005 is day 38710.
constexpr double kChristmas2005 = 38710;
// Adds the hour and minute as a fraction of a day counted in milliseconds: At(38710, 20) is 38710
// + 72000000 / 86400000, about 38710.8333.
double At(double day, int hour, int minute = 0) {
  return day + (hour * 3600000.0 + minute * 60000.0) / 86400000.0;
}

// IsSame compares start, end and key exactly, including case and a trailing space, and ignores the
// label; a shift of 1e-9 of a day in either time is already a different record.
TEST(RecordTest, IdentityIsStartEndAndCaseSensitiveKey) {
  const TRecord held =
      Make(At(kChristmas2005, 20), At(kChristmas2005, 21), "ab", "one");
  struct Case {
    TRecord other;
    bool same;
  } cases[] = {
      {Make(held.StartTime, held.EndTime, "ab", "other label"), true},
      {Make(held.StartTime, held.EndTime, "AB", "one"), false},
      {Make(held.StartTime + 1e-9, held.EndTime, "ab", "one"), false},
      {Make(held.StartTime, held.EndTime - 1e-9, "ab", "one"), false},
      {Make(held.StartTime, held.EndTime, "ab ", "one"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(held.IsSame(&c.other), c.same) << c.other.KeyText;
  }
  EXPECT_FALSE(held.IsSame(nullptr));
}

// A positive result puts the first record after the second; raw date values are compared, so of
// -1.25 and -1.5 the higher, -1.25, goes first.
TEST(RecordTest, OrderIsLatestStartThenLatestEnd) {
  const double s20 = At(kChristmas2005, 20), s21 = At(kChristmas2005, 21);
  struct Case {
    double a_start, a_end, b_start, b_end;
    int expected;
  } cases[] = {
      {s20, s21, s21, s21, +1},  // the later start goes first
      {s21, s21, s20, s21, -1},
      {s20, At(kChristmas2005, 20, 30), s20, s21, +1},  // then the later end
      {s20, s21, s20, s21, 0},
      {-1.25, 0, -1.5, 0, -1},  // before 1899 too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareRecords(Make(c.a_start, c.a_end, "a"),
                             Make(c.b_start, c.b_end, "b")),
              c.expected);
  }
  // Keys play no part in the order: equal times compare as 0 whatever the keys.
  EXPECT_EQ(CompareRecords(Make(s20, s21, "x"), Make(s20, s21, "y")), 0);
}

TEST(RecordListTest, AddRefusesTheSameRecordAndKeepsTheHeldLabel) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  auto first = std::make_unique<TRecord>(Make(1, 2, "k", "first"));
  auto again = std::make_unique<TRecord>(Make(1, 2, "k", "second"));
  // Add takes the pointer by reference and takes it over only when it accepts the record.
  EXPECT_TRUE(list.Add(first));
  EXPECT_FALSE(list.Add(again));
  ASSERT_NE(again, nullptr);  // a refused record stays with the caller
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(list.Items()[0]->LabelText, "first");
  // IndexOf and Delete find a record by identity, so a copy with another label reaches the held
  // one.
  EXPECT_EQ(list.IndexOf(*again), 0);
  list.Delete(Make(1, 2, "k", "whatever"));
  EXPECT_TRUE(list.Items().empty());
  EXPECT_EQ(list.IndexOf(*again), -1);
}

class LoadSaveTest : public testing::Test {
 protected:
  TRecordList MakeList() {
    return TRecordList("list.txt",
                       Services{&disk, &box, GermanSettings(), 2005});
  }
  FakeFileSystem disk;
  FakeMessageBox box;
};

TEST_F(LoadSaveTest, LoadSortsDropsLaterDuplicatesAndSavesWithCrLf) {
  // The second line has leading spaces and a trailing tab, the third repeats the first's times,
  // without seconds, and its key, and the last has a quote inside its label and no line end.
  disk.files["list.txt"] =
      "\"early\",\"k\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\n"
      "  \"late\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\t\n"
      "\"dup\",\"k\",\"24.12.2005 08:00\",\"24.12.2005 09:00:00\"\n"
      "\"q\"x\",\"k2\",\"24.12.2005 08:00:00\",\"24.12.2005 10:00:00\"";
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
  list.SaveToFile();
  EXPECT_TRUE(box.texts.empty());
  // Latest start first, then latest end among equal starts: "late", then "q'x" ending 10:00, then
  // "early" ending 09:00; "dup" is gone and the quote is written as an apostrophe.
  EXPECT_EQ(
      disk.files["list.txt"],
      "\"late\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\r\n"
      "\"q'x\",\"k2\",\"24.12.2005 08:00:00\",\"24.12.2005 10:00:00\"\r\n"
      "\"early\",\"k\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n");
}

// Another program may write a double quote inside a column. Its line is
// written back with an apostrophe, so it is the same record as a line that
// holds the apostrophe already: the first of the two read stays.
TEST_F(LoadSaveTest, LinesWrittenAlikeAreOneRecord) {
  const std::string times = "\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"";
  const std::string other =
      "\"o\",\"k\",\"23.12.2005 08:00:00\",\"23.12.2005 09:00:00\"\r\n";
  const struct {
    std::string content;
    std::string saved;
  } cases[] = {
      {"\"L1\",\"a\"b\"," + times + "\n\"L2\",\"a'b\"," + times + "\n" + other,
       "\"L1\",\"a'b\"," + times + "\r\n" + other},
      {"\"L2\",\"a'b\"," + times + "\n\"L1\",\"a\"b\"," + times + "\n" + other,
       "\"L2\",\"a'b\"," + times + "\r\n" + other},
      // Out of order, so that the second one waits to be sorted in.
      {other + "\"L\"1\",\"\"a\"\"," + times + "\n\"L2\",\"'a'\"," + times,
       "\"L'1\",\"'a'\"," + times + "\r\n" + other},
      // Only the quote is the same as an apostrophe.
      {"\"L1\",\"a\"b\"," + times + "\n\"L2\",\"a`b\"," + times,
       "\"L1\",\"a'b\"," + times + "\r\n\"L2\",\"a`b\"," + times + "\r\n"},
  };
  for (const auto& c : cases) {
    disk.files["list.txt"] = c.content;
    TRecordList list = MakeList();
    EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
    list.SaveToFile();
    EXPECT_EQ(disk.files["list.txt"], c.saved) << c.content;
  }
  // The record the file holds is found at once.
  disk.files["list.txt"] = "\"L1\",\"a\"b\"," + times + "\n" + other;
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
  const TRecord as_written =
      Make(At(kChristmas2005, 8), At(kChristmas2005, 9), "a'b", "any");
  EXPECT_EQ(list.IndexOf(as_written), 0);
  list.Delete(as_written);
  list.SaveToFile();
  EXPECT_EQ(disk.files["list.txt"], other);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(LoadSaveTest, EmptyFileIsAnEmptyList) {
  disk.files["list.txt"] = "";
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
  EXPECT_TRUE(list.Items().empty());
  // Saving replaces the whole file, so an empty list leaves it empty.
  disk.files["list.txt"] = "junk";
  list.SaveToFile();
  EXPECT_EQ(disk.files["list.txt"], "");
}

TEST_F(LoadSaveTest, InvalidLineStopsReadingAndKeepsWhatCameBefore) {
  // The empty middle line is no valid record: reading stops there, "b" is never read, and one read
  // message is shown.
  disk.files["list.txt"] =
      "\"a\",\"k\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n"
      "\r\n"
      "\"b\",\"k\",\"25.12.2005 08:00:00\",\"25.12.2005 09:00:00\"\r\n";
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kStopped);
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(list.Items()[0]->LabelText, "a");
  EXPECT_EQ(box.texts, std::vector<std::string>{
                           "Fehler beim Lesen der Datei \"list.txt\"."});
}

TEST_F(LoadSaveTest, FailuresShowTheFileMessages) {
  disk.files["list.txt"] = "";
  TRecordList list = MakeList();

  // Failing to open shows the message and throws; failing while reading shows it and returns
  // kStopped. Saving likewise throws only when the file cannot be created.
  disk.read_status = ReadStatus::kOpenFailed;
  EXPECT_THROW((void)list.LoadFromFile(), Error);
  disk.read_status = ReadStatus::kReadFailed;
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kStopped);

  disk.write_status = WriteStatus::kCreateFailed;
  EXPECT_THROW(list.SaveToFile(), Error);
  disk.write_status = WriteStatus::kWriteFailed;
  EXPECT_NO_THROW(list.SaveToFile());

  const std::string read = "Fehler beim Lesen der Datei \"list.txt\".";
  const std::string write = "Fehler beim Schreiben der Datei \"list.txt\".";
  // Each of the four failures shows exactly one message, in order.
  EXPECT_EQ(box.texts, (std::vector<std::string>{read, read, write, write}));
}

TEST_F(LoadSaveTest, CreateNeedsAFile) {
  disk.directories.push_back("folder");
  // A missing path and a directory both make the constructor throw; ADD_FAILURE is reached only if
  // it does not.
  for (const char* path : {"missing.txt", "folder"}) {
    try {
      TRecordList list(path, Services{&disk, &box, GermanSettings(), 2005});
      ADD_FAILURE() << path;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Datei ungültig");
    }
  }
}

}  // namespace
}  // namespace reclist
