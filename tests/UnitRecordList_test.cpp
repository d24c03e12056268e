#include "record_list/UnitRecordList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

LocaleSettings UsSettings() {
  LocaleSettings s;  // month first, "/"
  return s;
}

// 24.12.2005 is day 38710.
constexpr double kChristmas2005 = 38710;
double At(double day, int hour, int minute = 0) {
  return day + (hour * 3600000.0 + minute * 60000.0) / 86400000.0;
}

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
  EXPECT_EQ(CompareRecords(Make(s20, s21, "x"), Make(s20, s21, "y")), 0);
}

TEST(RecordListTest, AddRefusesTheSameRecordAndKeepsTheHeldLabel) {
  FakeFileSystem disk;
  disk.files["list"] = "";
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  auto first = std::make_unique<TRecord>(Make(1, 2, "k", "first"));
  auto again = std::make_unique<TRecord>(Make(1, 2, "k", "second"));
  EXPECT_TRUE(list.Add(first));
  EXPECT_FALSE(list.Add(again));
  ASSERT_NE(again, nullptr);  // a refused record stays with the caller
  ASSERT_EQ(list.Items().size(), 1u);
  EXPECT_EQ(list.Items()[0]->LabelText, "first");
  EXPECT_EQ(list.IndexOf(*again), 0);
  list.Delete(Make(1, 2, "k", "whatever"));
  EXPECT_TRUE(list.Items().empty());
  EXPECT_EQ(list.IndexOf(*again), -1);
}

TEST(ListFileTest, LineIsWrittenWithQuotesTurnedIntoApostrophes) {
  const TRecord r =
      Make(At(kChristmas2005, 20), At(kChristmas2005, 21, 30), "Beta", "Alpha");
  EXPECT_EQ(
      ToLine(r, GermanSettings()),
      "\"Alpha\",\"Beta\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"");
  const TRecord quoted = Make(0, 0, "\"k\"", "a\"b");
  EXPECT_EQ(ToLine(quoted, GermanSettings()),
            "\"a'b\",\"'k'\",\"30.12.1899 00:00:00\",\"30.12.1899 00:00:00\"");
  // A time separator of two bytes makes each date-time two bytes longer.
  LocaleSettings dots = GermanSettings();
  dots.time_separator = "h.";
  EXPECT_EQ(
      ToLine(r, dots),
      "\"Alpha\",\"Beta\",\"24.12.2005 20h.00h.00\",\"24.12.2005 21h.30h.00\"");
  // Bytes outside ASCII pass through unchanged.
  EXPECT_EQ(ToLine(Make(0, 0, "M\xfcller", "\xe4"), UsSettings()).substr(0, 13),
            "\"\xe4\",\"M\xfcller\",");
}

TEST(ListFileTest, LinesAreSplitAtLineEndsAndTheEndOfFileMark) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r\n", {"ab"}},  // a lone CR is dropped
      {"a\r\r\nb", {"a", "b"}},
      {"a\n\n", {"a", ""}},  // a blank last line is still a line
      {"\n", {""}},
      {"a\x1a\nb\n", {"a"}},
      {"\x1a"
       "a\n",
       {}},
      {" \t a b\t \r\n", {"a b"}},
      {"\xef\xbb\xbf\"a\n",
       {"\xef\xbb\xbf\"a"}},  // no byte-order mark is recognised
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    std::string scratch;
    EXPECT_TRUE(ForEachLine(c.content, scratch, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    }));
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.content);
  }
}

TEST(ListFileTest, ReadLineTakesFourQuotedColumns) {
  const std::string dates = "\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"";
  struct Case {
    std::string line;
    bool valid;
    std::string label, key;
  } cases[] = {
      {"\"Alpha\",\"Beta\"," + dates, true, "Alpha", "Beta"},
      {"\"a\"b\",\"c\"," + dates, true, "a\"b", "c"},
      {"\"\",\"\"," + dates, true, "", ""},
      {"\"A\",\"B\"," + dates + "trailing, ignored", true, "A", "B"},
      {"\"A\",\"B\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00", false, "",
       ""},
      {"", false, "", ""},
      {"A\",\"B\"," + dates, false, "", ""},
      {"\"A\",\"B\",\"24.12.2005 20:00:00\"", false, "", ""},
      {"\"A\",\"B\",\"24.12.2005 25:00:00\",\"24.12.2005 21:30:00\"", false, "",
       ""},
      {"\"A\",\"B\",\"24.12.2005 20:00:00\",\"not a date\"", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto record =
        ReadLine(c.line, LineDateSettings(GermanSettings(), 2005));
    ASSERT_EQ(record.has_value(), c.valid) << c.line;
    if (!record) continue;
    EXPECT_EQ(record->LabelText, c.label);
    EXPECT_EQ(record->KeyText, c.key);
    EXPECT_EQ(record->StartTime, At(kChristmas2005, 20));
    EXPECT_EQ(record->EndTime, At(kChristmas2005, 21, 30));
  }
}

TEST(ListFileTest, WrittenDatesReadBackUnderAnyLocale) {
  LocaleSettings iso;
  iso.date_order = DateOrder::kYearMonthDay;
  iso.date_separator = "-";
  for (const LocaleSettings& settings : {GermanSettings(), UsSettings(), iso}) {
    const TRecord r =
        Make(At(kChristmas2005, 20, 15), At(kChristmas2005, 21), "k");
    const auto back =
        ReadLine(ToLine(r, settings), LineDateSettings(settings, 2005));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->StartTime, r.StartTime);
    EXPECT_EQ(back->EndTime, r.EndTime);
  }
  // A date in the user's own form still reads: 01/02 is 2 January under US.
  const auto us = ReadLine("\"a\",\"b\",\"01/02/2005\",\"01.02.2005\"",
                           LineDateSettings(UsSettings(), 2005));
  ASSERT_TRUE(us.has_value());
  EXPECT_EQ(us->StartTime, 38354);  // 2 January 2005
  EXPECT_EQ(us->EndTime, 38384);    // 1 February 2005, read in the written form
  // Month first with full stops: the written form wins, so that a rewrite
  // does not swap day and month.
  LocaleSettings month_first_stops = UsSettings();
  month_first_stops.date_separator = ".";
  const auto swapped = ReadLine("\"a\",\"b\",\"05.12.2005\",\"12.24.2005\"",
                                LineDateSettings(month_first_stops, 2005));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(swapped->StartTime, 38691);  // 5 December 2005
  EXPECT_EQ(swapped->EndTime, 38710);    // 24 December 2005, the user's form
}

// A list file moves between locales when the user changes the regional
// settings, or when it is shared between machines: every time it holds is
// kept to the second, whatever time separator wrote it and reads it.
TEST(ListFileTest, WrittenTimesSurviveAnyChangeOfLocale) {
  LocaleSettings finnish = GermanSettings();
  finnish.time_separator = ".";
  LocaleSettings taiwanese;  // year first, multi-byte separators and markers
  taiwanese.date_order = DateOrder::kYearMonthDay;
  taiwanese.date_separator = "\xe5\xb9\xb4";
  taiwanese.time_separator = "\xe6\x99\x82";
  taiwanese.am_marker = "\xe4\xb8\x8a\xe5\x8d\x88";
  taiwanese.pm_marker = "\xe4\xb8\x8b\xe5\x8d\x88";
  const LocaleSettings american = UsSettings();  // 12-hour, AM and PM
  LocaleSettings telugu;  // day-half marker first, "." in times
  telugu.date_order = DateOrder::kDayMonthYear;
  telugu.date_separator = "-";
  telugu.time_separator = ".";
  telugu.am_marker = "\xe0\xb0\x89";
  telugu.pm_marker = "\xe0\xb0\xb8\xe0\xb0\xbe";
  const struct {
    const char* name;
    LocaleSettings settings;
  } locales[] = {{"de", GermanSettings()},
                 {"fi", finnish},
                 {"zh_TW", taiwanese},
                 {"en_US", american},
                 {"te_IN", telugu}};
  auto at = [](double day, int hour, int minute, int second) {
    return day +
           (hour * 3600000.0 + minute * 60000.0 + second * 1000.0) / 86400000.0;
  };
  const TRecord records[] = {
      Make(at(kChristmas2005, 20, 15, 7), at(kChristmas2005, 21, 30, 0), "k"),
      Make(at(kChristmas2005, 0, 0, 59), at(kChristmas2005, 23, 59, 59), "k"),
      Make(at(kChristmas2005, 12, 1, 0), at(kChristmas2005, 0, 30, 0), "k"),
      Make(-1.25, -(1 + (1 * 3600 + 2 * 60 + 3) / 86400.0), "k"),
  };
  for (const auto& writer : locales) {
    for (const auto& reader : locales) {
      for (const TRecord& record : records) {
        const std::string line = ToLine(record, writer.settings);
        const auto back =
            ReadLine(line, LineDateSettings(reader.settings, 2005));
        ASSERT_TRUE(back.has_value())
            << writer.name << " to " << reader.name << ": " << line;
        EXPECT_EQ(back->StartTime, record.StartTime)
            << writer.name << " to " << reader.name << ": " << line;
        EXPECT_EQ(back->EndTime, record.EndTime)
            << writer.name << " to " << reader.name << ": " << line;
      }
    }
  }
}

TEST(ListFileTest, StorableTextsHoldNoLineEndOrEndOfFileMark) {
  EXPECT_TRUE(IsStorableText("a \t\"b\"'"));
  EXPECT_TRUE(IsStorableText(""));
  for (const char* bad : {"a\rb", "a\n", "\x1a"})
    EXPECT_FALSE(IsStorableText(bad)) << bad;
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
  disk.files["list.txt"] =
      "\"early\",\"k\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\n"
      "  \"late\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\t\n"
      "\"dup\",\"k\",\"24.12.2005 08:00\",\"24.12.2005 09:00:00\"\n"
      "\"q\"x\",\"k2\",\"24.12.2005 08:00:00\",\"24.12.2005 10:00:00\"";
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
  list.SaveToFile();
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(
      disk.files["list.txt"],
      "\"late\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\r\n"
      "\"q'x\",\"k2\",\"24.12.2005 08:00:00\",\"24.12.2005 10:00:00\"\r\n"
      "\"early\",\"k\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n");
}

TEST_F(LoadSaveTest, EmptyFileIsAnEmptyList) {
  disk.files["list.txt"] = "";
  TRecordList list = MakeList();
  EXPECT_EQ(list.LoadFromFile(), LoadResult::kComplete);
  EXPECT_TRUE(list.Items().empty());
  disk.files["list.txt"] = "junk";
  list.SaveToFile();
  EXPECT_EQ(disk.files["list.txt"], "");
}

TEST_F(LoadSaveTest, InvalidLineStopsReadingAndKeepsWhatCameBefore) {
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
  EXPECT_EQ(box.texts, (std::vector<std::string>{read, read, write, write}));
}

TEST_F(LoadSaveTest, CreateNeedsAFile) {
  disk.directories.push_back("folder");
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
