#include "platform/date_time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/locale_settings.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

// Day number (0 = 30 December 1899) of a date, by the standard calendar.
int DayNumber(int y, int m, int d) {
  using namespace std::chrono;
  return (sys_days{year{y} / m / d} - sys_days{year{1899} / 12 / 30}).count();
}

// A day and a time of day; negative days carry the time subtracted.
double Value(int day, double ms_of_day) {
  const double time = ms_of_day / 86400000.0;
  return day >= 0 ? day + time : day - time;
}

double At(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return Value(DayNumber(y, m, d), h * 3600000 + mi * 60000 + s * 1000 + ms);
}

const std::optional<double> kError = std::nullopt;

// A time alone, on day 0.
double Time(int h, int mi = 0, int s = 0, int ms = 0) {
  return At(1899, 12, 30, h, mi, s, ms);
}

const LocaleSettings kDayFirst = GermanSettings();
const LocaleSettings kMonthFirst{
    DateOrder::kMonthDayYear, "/", ":", ".", "AM", "PM"};
const LocaleSettings kYearFirst{
    DateOrder::kYearMonthDay, "-", ":", ".", "vorm.", "nachm."};
const LocaleSettings kMultiByte{
    DateOrder::kYearMonthDay, "年", "時", ".", "午前", "午後"};

struct ReadCase {
  const char* text;
  std::optional<double> want;
  int current_year = 2005;
};

void ExpectReads(const LocaleSettings& settings,
                 std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    const std::string text =
        '"' + std::string(c.text) + "\" in " + std::to_string(c.current_year);
    const std::optional<double> got =
        ReadDateTime(c.text, settings, c.current_year);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << text << " read as " << *got;
    } else if (!got) {
      ADD_FAILURE() << text << " did not read";
    } else {
      EXPECT_EQ(*got, *c.want) << text;
    }
  }
}

TEST(ReadDateTimeTest, KnownDayNumbers) {
  EXPECT_EQ(ReadDateTime("30.12.1899", kDayFirst, 2005), 0.0);
  EXPECT_EQ(ReadDateTime("01.01.1900", kDayFirst, 2005), 2.0);
  EXPECT_EQ(ReadDateTime("30.12.1899 06:00", kDayFirst, 2005), 0.25);
  EXPECT_EQ(ReadDateTime("31.12.1899 12:00", kDayFirst, 2005), 1.5);
  EXPECT_EQ(ReadDateTime("29.12.1899 06:00", kDayFirst, 2005), -1.25);
  EXPECT_EQ(ReadDateTime("24.12.2005", kDayFirst, 2005), 38710.0);
  EXPECT_EQ(ReadDateTime("06:00", kDayFirst, 2005), 0.25);
}

TEST(ReadDateTimeTest, DayFirst) {
  const ReadCase cases[] = {
      // Date forms.
      {"24.12.05 20:15", At(2005, 12, 24, 20, 15)},
      {"24.12.2005 20:15:07", At(2005, 12, 24, 20, 15, 7)},
      {"24.12", At(2005, 12, 24)},
      {"24.12", At(2026, 12, 24), 2026},
      {"24.12.", kError},
      {"24.12.2005.", At(2005, 12, 24)},
      {"24.12.2005   ", At(2005, 12, 24)},
      {"24.12.2005. 20:15", At(2005, 12, 24, 20, 15)},
      {"24.12.2005..", kError},
      {"", kError},
      {"  ", kError},
      // Blanks before every part; tabs are not blanks.
      {"  24 . 12 .  2005   20 : 15 : 30 , 250  ",
       At(2005, 12, 24, 20, 15, 30, 250)},
      {"  8   PM  ", Time(20)},
      {"\t24.12.2005", kError},
      {"24.12.2005\t20:15", kError},
      // Time alone.
      {"20:15", Time(20, 15)},
      {"20:15   ", Time(20, 15)},
      {"8", Time(8)},
      {"20:15 extra", kError},
      {"20:15,5", kError},  // the decimal separator only follows seconds
      // Time after a date; what follows a valid time is ignored.
      {"24.12.2005 20:15 extra", At(2005, 12, 24, 20, 15)},
      {"24.12.2005 20:15,5", At(2005, 12, 24, 20, 15)},
      {"24.12.2005 20:", kError},
      {"24.12.2005 20:15:", kError},
      {"24.12.2005 20:15:30,", kError},
      {"24.12.2005 x", kError},
      // Day halves, before or after the time, in any case.
      {"24.12.2005 8 PM", At(2005, 12, 24, 20)},
      {"24.12.2005 8 pm", At(2005, 12, 24, 20)},
      {"24.12.2005 PM 8", At(2005, 12, 24, 20)},
      {"24.12.2005 pM8:30", At(2005, 12, 24, 20, 30)},
      {"8:30:15 Am", Time(8, 30, 15)},
      {"12 AM", Time(0)},
      {"12:30 am", Time(0, 30)},
      {"12 PM", Time(12)},
      {"11:59 PM", Time(23, 59)},
      {"0 AM", kError},
      {"0 PM", kError},
      {"13 PM", kError},
      {"PM 8 PM", kError},
      // Milliseconds are counted as written.
      {"20:15:30,5", Time(20, 15, 30, 5)},
      {"20:15:30,123", Time(20, 15, 30, 123)},
      {"20:15:30,0999", Time(20, 15, 30, 999)},
      {"20:15:30,1000", kError},
      {"20:15:30,1234", kError},
      {"24.12.2005 20:15:30,12345", kError},
      // A number takes digits while its value is below 1000.
      {"24.12.12345", At(1234, 12, 24, 5)},
      {"24.12.20051", At(2005, 12, 24, 1)},
      {"01.01.10000", At(1000, 1, 1, 0)},
      {"00024.0012.2005", At(2005, 12, 24)},
      {"12345", kError},
      {"20:1530", kError},
      // Years of one or two digits fall in the 100 years from 50 years
      // back;
      // leading zeros count as digits.
      {"24.12.5", At(2005, 12, 24)},
      {"24.12.54", At(2054, 12, 24)},
      {"24.12.55", At(1955, 12, 24)},
      {"24.12.00", At(2000, 12, 24)},
      {"24.12.99", At(1999, 12, 24)},
      {"24.12.75", At(2075, 12, 24), 2026},
      {"24.12.76", At(1976, 12, 24), 2026},
      {"24.12.00", At(2000, 12, 24), 2050},
      {"24.12.99", At(2099, 12, 24), 2050},
      {"24.12.005", At(5, 12, 24)},
      {"24.12.0005", At(5, 12, 24)},
      // Valid dates only.
      {"31.02.2005 10:00", kError},
      {"24.12.2005 25:00", kError},
      {"24.12.2005 24:00", kError},
      {"23:60", kError},
      {"23:59:60", kError},
      {"23:59:59,999", Time(23, 59, 59, 999)},
      {"31.12.2005", At(2005, 12, 31)},
      {"32.12.2005", kError},
      {"00.12.2005", kError},
      {"24.00.2005", kError},
      {"24.13.2005", kError},
      {"30.04.2005", At(2005, 4, 30)},
      {"31.04.2005", kError},
      {"29.02.2004", At(2004, 2, 29)},
      {"29.02.2005", kError},
      {"29.02.1900", kError},
      {"29.02.2000", At(2000, 2, 29)},
      {"29.02.1600", At(1600, 2, 29)},
      {"29.02", kError},
      {"29.02", At(2004, 2, 29), 2004},
      {"01.01.0001", At(1, 1, 1)},
      {"31.12.9999 23:59:59,999", At(9999, 12, 31, 23, 59, 59, 999)},
      {"31.12.0000", kError},
      // Before 30 December 1899 the time is subtracted.
      {"29.12.1899 06:00", At(1899, 12, 29, 6)},
      {"14.07.1789 17:30:15", At(1789, 7, 14, 17, 30, 15)},
      {"01.01.0001 12:00", At(1, 1, 1, 12)},
  };
  ExpectReads(kDayFirst, cases);
}

TEST(ReadDateTimeTest, MonthFirst) {
  const ReadCase cases[] = {
      {"12/24/2005 8:15 PM", At(2005, 12, 24, 20, 15)},
      {"12/24/05", At(2005, 12, 24)},
      {"12/24", At(2005, 12, 24)},
      {"12/24/2005 08:15:30.5 am", At(2005, 12, 24, 8, 15, 30, 5)},
      {"12/24/2005 12 AM", At(2005, 12, 24, 0)},
      {"8:15:30.25 PM", Time(20, 15, 30, 25)},
      {"PM 8:15", Time(20, 15)},
      {"24/12/2005", kError},
      {"2005/12/24", kError},
      {"12.24.2005", kError},
  };
  ExpectReads(kMonthFirst, cases);
}

TEST(ReadDateTimeTest, YearFirst) {
  const ReadCase cases[] = {
      {"2005-12-24 20:15:30.5", At(2005, 12, 24, 20, 15, 30, 5)},
      {"05-12-24", At(2005, 12, 24)},
      {"55-12-24", At(1955, 12, 24)},
      {"005-12-24", At(5, 12, 24)},
      {"12-24", At(2005, 12, 24)},  // two numbers are month and day
      {"24-12", kError},
      {"2005-12-24-", At(2005, 12, 24)},
      {"2005--12--24", kError},
      // The locale's day halves, and the English ones as well.
      {"nachm. 8", Time(20)},
      {"NACHM. 8:30", Time(20, 30)},
      {"8 vorm.", Time(8)},
      {"12 Vorm.", Time(0)},
      {"8 PM", Time(20)},
      {"8 nachm", kError},
      {"2005-12-24 8 nachm", At(2005, 12, 24, 8)},
  };
  ExpectReads(kYearFirst, cases);
}

TEST(ReadDateTimeTest, MultiByteSeparatorsAndMarkers) {
  const ReadCase cases[] = {
      {"2005年12年24 20時15", At(2005, 12, 24, 20, 15)},
      {"2005 年 12 年 24 年", At(2005, 12, 24)},
      {"12年24", At(2005, 12, 24)},
      {"2005年12", kError},
      {"2005-12-24", kError},
      {"2005\xE5\xB9"
       "12\xE5\xB9"
       "24",
       kError},  // a separator cut short
      {"20時15時30.5", Time(20, 15, 30, 5)},
      {"午後8時15", Time(20, 15)},
      {"2005年12年24 8時15 午後", At(2005, 12, 24, 20, 15)},
      {"12 午前", Time(0)},
  };
  ExpectReads(kMultiByte, cases);
}

struct WriteCase {
  const LocaleSettings* settings;
  double value;
  const char* want;
};

TEST(WriteDateTimeTest, Pattern) {
  const LocaleSettings kJapaneseTime{DateOrder::kYearMonthDay, "/", "時"};
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const int xmas = DayNumber(2005, 12, 24);
  const WriteCase cases[] = {
      {&kDayFirst, At(2005, 12, 24, 20, 15, 7, 500), "24.12.2005 20:15:07"},
      {&kDayFirst, 0.0, "30.12.1899 00:00:00"},
      {&kDayFirst, 2.0, "01.01.1900 00:00:00"},
      {&kDayFirst, -1.25, "29.12.1899 06:00:00"},
      {&kDayFirst, -0.25, "30.12.1899 06:00:00"},
      {&kDayFirst, At(1789, 7, 14, 17, 30, 15), "14.07.1789 17:30:15"},
      {&kDayFirst, At(1, 1, 1), "01.01.0001 00:00:00"},
      {&kDayFirst, At(5, 3, 1, 9, 5, 3), "01.03.0005 09:05:03"},
      {&kDayFirst, At(999, 12, 31), "31.12.0999 00:00:00"},
      {&kDayFirst, At(9999, 12, 31, 23, 59, 59), "31.12.9999 23:59:59"},
      {&kDayFirst, At(1600, 2, 29), "29.02.1600 00:00:00"},
      {&kDayFirst, At(1900, 3, 1), "01.03.1900 00:00:00"},
      {&kDayFirst, At(2000, 2, 29), "29.02.2000 00:00:00"},
      {&kDayFirst, At(2000, 3, 1), "01.03.2000 00:00:00"},
      // Taken to the nearest millisecond, then the milliseconds are dropped.
      {&kDayFirst, Value(xmas, 72959999.6), "24.12.2005 20:16:00"},
      {&kDayFirst, Value(xmas, 72959999.4), "24.12.2005 20:15:59"},
      {&kDayFirst, Value(xmas, 72907499.6), "24.12.2005 20:15:07"},
      {&kDayFirst, Value(DayNumber(2005, 12, 31), 86399999.6),
       "01.01.2006 00:00:00"},
      {&kDayFirst, Value(-2, 86399999.6), "27.12.1899 00:00:00"},
      // Only the time separator comes from the settings.
      {&kMonthFirst, At(2005, 12, 24, 20, 15, 7), "24.12.2005 20:15:07"},
      {&kJapaneseTime, At(2005, 12, 24, 20, 15, 7), "24.12.2005 20時15時07"},
      // No date to write.
      {&kDayFirst, At(1, 1, 1) - 1.5, "00.00.0000 12:00:00"},
      {&kDayFirst, At(9999, 12, 31) + 1.25, "00.00.0000 06:00:00"},
      {&kDayFirst, 1e300, "00.00.0000 00:00:00"},
      {&kDayFirst, kNaN, "00.00.0000 00:00:00"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(WriteDateTime(c.value, *c.settings), c.want);
    std::string out = "prefix,";
    AppendDateTime(c.value, *c.settings, out);
    EXPECT_EQ(out, std::string("prefix,") + c.want);
  }
}

// Whole-second values anywhere in years 1 to 9999 are written with the
// standard calendar's date and read back to the very same value.
TEST(WriteDateTimeTest, RoundTripsWholeSeconds) {
  const int first = DayNumber(1, 1, 1);
  const int last = DayNumber(9999, 12, 31);
  std::mt19937_64 random(20051224);
  std::uniform_int_distribution<int> any_day(first, last);
  std::uniform_int_distribution<int> any_second(0, 86399);
  std::vector<std::pair<int, int>> samples = {
      {first, 0}, {last, 86399}, {0, 0}, {-1, 0}, {-1, 86399}, {1, 43200}};
  for (int i = 0; i < 50000; ++i) {
    samples.emplace_back(any_day(random), any_second(random));
  }
  for (const auto& [day, second] : samples) {
    using namespace std::chrono;
    const year_month_day date{sys_days{year{1899} / 12 / 30} + days{day}};
    char want[32];
    std::snprintf(want, sizeof want, "%02u.%02u.%04d %02d:%02d:%02d",
                  static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()),
                  static_cast<int>(date.year()), second / 3600,
                  second / 60 % 60, second % 60);
    const double value = Value(day, second * 1000.0);
    const std::string text = WriteDateTime(value, kDayFirst);
    EXPECT_EQ(text, want) << "day " << day << ", second " << second;
    EXPECT_EQ(ReadDateTime(text, kDayFirst, 2005), value) << text;
    if (testing::Test::HasFailure()) break;
  }
}

TEST(DateOrderFromShortDateFormatTest, FirstDecidingLetter) {
  const struct {
    const char* format;
    DateOrder want;
  } cases[] = {
      {"dd.MM.yyyy", DateOrder::kDayMonthYear},
      {"'Tag' d.M.yy", DateOrder::kDayMonthYear},
      {"M/d/yyyy", DateOrder::kMonthDayYear},
      {"MM-dd-yy", DateOrder::kMonthDayYear},
      {"yyyy-MM-dd", DateOrder::kYearMonthDay},
      {"Yy/m/d", DateOrder::kYearMonthDay},
      {"gg ee/MM/dd", DateOrder::kYearMonthDay},
      {"E/M/d", DateOrder::kYearMonthDay},
      {"", DateOrder::kMonthDayYear},
      {"--/.", DateOrder::kMonthDayYear},
      {"\xE4\xC4\xED\xD9", DateOrder::kMonthDayYear},  // no ASCII letters
      {"\xE4.dd", DateOrder::kDayMonthYear},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateOrderFromShortDateFormat(c.format), c.want) << c.format;
  }
}

// A list file's text keeps its time under any reader: the written form is
// recognised by its shape, whatever the writer's time separator was.
TEST(ReadWrittenDateTimeTest, AnyTimeSeparatorOfTheWrittenShape) {
  const double christmas = 38710;  // 24.12.2005
  const double at_20_15_07 = christmas + (20 * 3600 + 15 * 60 + 7) / 86400.0;
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"24.12.2005 20:15:07", at_20_15_07},
      {"24.12.2005 20.15.07", at_20_15_07},
      {"24.12.2005 20\xe6\x99\x82"
       "15\xe6\x99\x82"
       "07",
       at_20_15_07},
      {"24.12.2005 20h:15h:07", at_20_15_07},
      {"24.12.2005 20%15%07", at_20_15_07},
      {"29.12.1899 06:00:00", -1.25},
      {"01.01.0001 00:00:00", -693593},
      // Not the written shape: left to the general rules.
      {"24.12.2005 20:15.07", std::nullopt},   // two separators
      {"24.12.2005 20 15 07", std::nullopt},   // a blank
      {"24.12.2005 201152107", std::nullopt},  // a digit
      {"24.12.2005 20:15:07 ", std::nullopt},  // more after the seconds
      {" 24.12.2005 20:15:07", std::nullopt},
      {"24.12.2005 20::15::0", std::nullopt},
      {"24.12.2005 2015:07", std::nullopt},
      {"24-12-2005 20:15:07", std::nullopt},
      {"24.12.2005 20:15", std::nullopt},
      {"24.12.2005", std::nullopt},
      {"", std::nullopt},
      // The shape, but no valid date or time.
      {"24.12.2005 24:15:07", std::nullopt},
      {"24.12.2005 20.60.07", std::nullopt},
      {"24.12.2005 20.15.60", std::nullopt},
      {"31.02.2005 20.15.07", std::nullopt},
      {"24.12.0000 20.15.07", std::nullopt},
      {"2x.12.2005 20.15.07", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<double> value = ReadWrittenDateTime(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
    if (value) {
      EXPECT_EQ(*value, *c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace reclist

namespace reclist {
namespace {

// Texts in the written form are read on a shorter way; they must read as a
// blank in front, which takes the general way, makes them read.
TEST(ReadDateTimeTest, WrittenFormReadsAsTheGeneralRulesReadIt) {
  std::vector<LocaleSettings> all(6, WrittenFormSettings(LocaleSettings{}));
  all[1].time_separator = ".";
  all[2].time_separator = "h:";
  all[3].am_marker = "1";  // a marker that reads like a digit
  all[4].time_separator = " :";
  all[5].date_order = DateOrder::kMonthDayYear;
  std::mt19937 random(5);
  auto two = [&](int limit) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02d",
                  static_cast<int>(random() % limit));
    return std::string(digits);
  };
  for (const LocaleSettings& settings : all) {
    const std::string& sep = settings.time_separator;
    for (int i = 0; i < 20000; ++i) {
      // Mostly valid, sometimes just out of range or not a digit.
      std::string text = two(i % 5 == 0 ? 100 : 32) + "." +
                         two(i % 7 == 0 ? 100 : 13) + "." + two(100) +
                         two(100) + " " + two(i % 3 == 0 ? 100 : 25) + sep +
                         two(i % 4 == 0 ? 100 : 61) + sep + two(61);
      if (i % 11 == 0) text[random() % text.size()] = "x :.1"[random() % 5];
      const std::optional<double> general =
          ReadDateTime(" " + text, settings, 2005);
      const std::optional<double> direct = ReadDateTime(text, settings, 2005);
      ASSERT_EQ(direct.has_value(), general.has_value()) << text;
      if (direct) {
        ASSERT_EQ(*direct, *general) << text;
      }
    }
  }
}

}  // namespace
}  // namespace reclist

namespace reclist {
namespace {

// A day-half marker matches in any case of the user's character set, as the
// platform lists its letters: Greek in UTF-8 ("πμ", "μμ"), and a letter of a
// single-byte code page ("\xe4" is ä in Windows-1252, "\xc4" Ä).
TEST(ReadDateTimeTest, MarkersMatchInAnyCaseOfTheirLetters) {
  LocaleSettings greek = GermanSettings();
  greek.am_marker = "πμ";
  greek.pm_marker = "μμ";
  greek.marker_letters = {{"π", {"π", "Π"}}, {"μ", {"μ", "Μ"}}};
  const ReadCase greek_cases[] = {
      {"24.12.2005 8 μμ", At(2005, 12, 24, 20)},
      {"24.12.2005 8 ΜΜ", At(2005, 12, 24, 20)},
      {"24.12.2005 8 Μμ", At(2005, 12, 24, 20)},
      {"ΠΜ 8:15", Time(8, 15)},
      {"πΜ 12", Time(0)},
      {"8 μ", kError},
      {"8 ΜΠ", kError},
      {"8 pm", Time(20)},  // the English ones in any case, as ever
  };
  ExpectReads(greek, greek_cases);

  LocaleSettings ansi = GermanSettings();
  ansi.am_marker = "v\xe4";
  ansi.pm_marker = "n\xe4";
  ansi.marker_letters = {{"\xe4", {"\xe4", "\xc4"}}};
  const ReadCase ansi_cases[] = {
      {"8 N\xc4", Time(20)},
      {"8 v\xc4", Time(8)},
      {"8 n\xe4", Time(20)},
      {"8 n\xc5", kError},
  };
  ExpectReads(ansi, ansi_cases);

  // Without the letters listed, only a to z match in either case.
  greek.marker_letters.clear();
  const ReadCase unlisted_cases[] = {
      {"8 μμ", Time(20)},
      {"8 ΜΜ", kError},
  };
  ExpectReads(greek, unlisted_cases);
}

}  // namespace
}  // namespace reclist
