#include "record_list/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Saving sizes the whole file first and then writes every line into it:
// each line with its end must take exactly the length given for it.
TEST(ListFileTest, FileLineIsTheLineAndItsEndInExactlyItsLength) {
  LocaleSettings two_byte = GermanSettings();
  two_byte.time_separator = "h.";
  LocaleSettings three_byte = GermanSettings();
  three_byte.time_separator = "\xe6\x99\x82";
  const TRecord records[] = {
      Make(At(kChristmas2005, 20), At(kChristmas2005, 21, 30), "Beta", "Alpha"),
      Make(0, 0, "", ""),
      Make(-1.25, 1e300, "\"k\"", "a\"b\xe4"),
  };
  for (const LocaleSettings& settings :
       {GermanSettings(), two_byte, three_byte}) {
    for (const TRecord& record : records) {
      const std::size_t length = FileLineLength(record, settings);
      std::string buffer(length + 1, '#');
      const char* end = PutFileLine(record, settings, buffer.data());
      EXPECT_EQ(end, buffer.data() + length);
      EXPECT_EQ(buffer, ToLine(record, settings) + "\r\n#");
    }
  }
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
      // Texts are taken as the file will hold them: a double quote of
      // their own is an apostrophe.
      {"\"a\"b\",\"c\"," + dates, true, "a'b", "c"},
      {"\"a\",\"\"c\"d\"," + dates, true, "a", "'c'd"},
      {"\"a\"\",\"'c\"," + dates, true, "a'", "'c"},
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

// The written time takes the user's separator only where it reads back as
// the same time; others, which would lose minutes, seconds, the end or the
// whole file on the next read, give way to ':'. Each is written, as the
// whole file, and read back under the same settings.
TEST(ListFileTest, EveryWrittenTimeReadsBack) {
  const struct {
    std::string separator;
    std::string written;  // the separator as the file holds it
  } cases[] = {
      {":", ":"},    {".", "."},
      {"h", "h"},    {"\xe6\x99\x82", "\xe6\x99\x82"},
      {"h ", "h "},  {"\t", "\t"},
      {",", ","},    {"", ":"},
      {" ", ":"},    {" h ", ":"},
      {"\"", ":"},   {"\",\"", ":"},
      {"\n", ":"},   {"h\r", ":"},
      {"\x1a", ":"}, {"0", ":"},
      {"9h", ":"},
  };
  // Times as the reader makes them: the day plus the milliseconds of the day.
  const TRecord record =
      Make(kChristmas2005 + (20 * 3600 + 15 * 60 + 7) * 1000 / 86400000.0,
           At(kChristmas2005 + 1, 9, 5), "k", "l");
  for (const auto& c : cases) {
    LocaleSettings settings = GermanSettings();
    settings.time_separator = c.separator;
    EXPECT_EQ(WrittenTimeSeparator(settings), c.written) << c.separator;
    const std::string content = ToLine(record, settings) + "\r\n";
    EXPECT_EQ(content, "\"l\",\"k\",\"24.12.2005 20" + c.written + "15" +
                           c.written + "07\",\"25.12.2005 09" + c.written +
                           "05" + c.written + "00\"\r\n")
        << c.separator;
    std::vector<TRecord> back;
    std::string scratch;
    const LineDateSettings dates(settings, 2005);
    EXPECT_TRUE(ForEachLine(content, scratch, [&](std::string_view line) {
      const auto read = ReadLine(line, dates);
      if (read) back.push_back(*read);
      return read.has_value();
    })) << c.separator;
    ASSERT_EQ(back.size(), 1u) << c.separator;
    EXPECT_EQ(back[0].StartTime, record.StartTime) << c.separator;
    EXPECT_EQ(back[0].EndTime, record.EndTime) << c.separator;
  }
}

// A record given on the command line is looked for and stored as its line
// reads back: quotes become apostrophes, times lose their milliseconds
// (taken to the nearest millisecond first).
TEST(ListFileTest, RecordAsStoredIsItsLineReadBack) {
  // The day plus the milliseconds of the day, as the reader makes a time.
  auto at_ms = [](double day, double ms_of_day) {
    return day + ms_of_day / 86400000.0;
  };
  const double ms = 1 / 86400000.0;
  const double ten = at_ms(kChristmas2005, 36'000'000);
  const struct {
    TRecord given;
    TRecord stored;
  } cases[] = {
      {Make(ten, ten, "a\"b", "\"x\""), Make(ten, ten, "a'b", "'x'")},
      {Make(ten + 500 * ms, ten + 999 * ms, "k"), Make(ten, ten, "k")},
      {Make(ten + 1999 * ms, ten - ms, "k"),
       Make(at_ms(kChristmas2005, 36'001'000),
            at_ms(kChristmas2005, 35'999'000), "k")},
      // Just below a whole second: to the nearest millisecond first.
      {Make(ten - ms / 4, ten, "k"), Make(ten, ten, "k")},
      {Make(-1.25, 0.5, "k"), Make(-1.25, 0.5, "k")},
      {Make(-1.25 - 500 * ms, 0, ""), Make(-1.25, 0, "")},
  };
  LocaleSettings odd = GermanSettings();
  odd.time_separator = " ";  // written as ':' instead
  for (const LocaleSettings& settings : {GermanSettings(), odd}) {
    for (const auto& c : cases) {
      const auto stored = AsStored(c.given, LineDateSettings(settings, 2005));
      ASSERT_TRUE(stored.has_value()) << c.given.KeyText;
      EXPECT_EQ(stored->StartTime, c.stored.StartTime) << c.given.StartTime;
      EXPECT_EQ(stored->EndTime, c.stored.EndTime) << c.given.EndTime;
      EXPECT_EQ(stored->KeyText, c.stored.KeyText);
      EXPECT_EQ(stored->LabelText, c.stored.LabelText);
    }
  }
}

}  // namespace
}  // namespace reclist
