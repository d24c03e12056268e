/*
 * Checks how date order, date and time separators and day-half markers are taken from
 * strftime-style formats, and then from real locales chosen with setlocale.
 * LocaleSettingsFromLanginfo is fed the format strings directly, so those tests need no installed
 * locale. ReadUserLocaleSettings reads whatever locale is current in the process, so the later
 * tests switch LC_ALL to it and set it back to "C" afterwards. The last two tests write list lines
 * under one locale's settings and read them back under another's, and read day-half markers typed
 * in any letter case.
 */
#include "platform/posix/posix_locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <vector>

#include "record_list/UnitRecordList.h"

namespace reclist {
namespace {

TEST(PosixLocaleTest, SettingsComeFromTheFormats) {
  // The order comes from the order of the day, month and year fields. The separator is the text
  // between the first two fields, with "/" for dates and ":" for times when no literal text stands
  // there, as "%Y%m%d" and "%I%p%M" show. "%%" counts as a literal "%".
  struct Case {
    const char* date_format;
    const char* time_format;
    DateOrder order;
    std::string date_separator, time_separator;
  } cases[] = {
      {"%d.%m.%Y", "%T", DateOrder::kDayMonthYear, ".", ":"},
      {"%m/%d/%y", "%r", DateOrder::kMonthDayYear, "/", ":"},
      {"%F", "%H.%M.%S", DateOrder::kYearMonthDay, "-", "."},
      {"%D", "%R", DateOrder::kMonthDayYear, "/", ":"},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H\xe6\x99\x82%M",
       DateOrder::kYearMonthDay, "\xe5\xb9\xb4", "\xe6\x99\x82"},
      {"%e-%b-%Y", "%OH:%M", DateOrder::kDayMonthYear, "-", ":"},
      {"%a %x", "%T", DateOrder::kMonthDayYear, "/", ":"},
      {"%%%d.%m.%Y", "%H%M", DateOrder::kDayMonthYear, ".", ":"},
      {"%Y%m%d", "%I%p%M", DateOrder::kYearMonthDay, "/", ":"},
      {"%d %a %m", "%H%%%M", DateOrder::kDayMonthYear, "/", "%"},
      {"%C%y-%m-%d", "%_2l.%M", DateOrder::kYearMonthDay, "-", "."},
  };
  for (const auto& c : cases) {
    // The last four arguments are the AM/PM format, the decimal separator and the two markers. The
    // checks below expect the separator and markers back exactly as passed.
    const LocaleSettings s = LocaleSettingsFromLanginfo(
        c.date_format, c.time_format, "%I:%M:%S %p", ",", "vorm.", "nachm.");
    EXPECT_EQ(s.date_order, c.order) << c.date_format;
    EXPECT_EQ(s.date_separator, c.date_separator) << c.date_format;
    EXPECT_EQ(s.time_separator, c.time_separator) << c.time_format;
    EXPECT_EQ(s.decimal_separator, ",");
    EXPECT_EQ(s.am_marker, "vorm.");
    EXPECT_EQ(s.pm_marker, "nachm.");
  }
}

// %r stands for T_FMT_AMPM, or for glibc's default when that is empty or is
// %r itself.
TEST(PosixLocaleTest, PercentRStandsForTheAmPmFormat) {
  // With a time format of "%r", the separator comes from the AM/PM format when that gives one. An
  // empty AM/PM format, or one that is "%r" again, falls back to ":".
  const struct {
    const char* time_format_ampm;
    std::string time_separator;
  } cases[] = {{"%p %I.%M.%S", "."}, {"%r", ":"}, {"", ":"}};
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleSettingsFromLanginfo("%x", "%r", c.time_format_ampm, ".",
                                         "AM", "PM")
                  .time_separator,
              c.time_separator)
        << c.time_format_ampm;
  }
}

// The formats as glibc's locales on Debian give them (locale -k LC_TIME).
TEST(PosixLocaleTest, GlibcLocalesGiveTheirSeparators) {
  // In these locales the separator may carry a trailing space ("년 ", ". ") or several characters
  // (".eko "). Literal text before the first field, such as "kl. ", is not a separator, and
  // neither are fields like %Z, %p or %a.
  struct Case {
    const char* name;
    const char* date_format;
    const char* time_format;
    const char* time_format_ampm;
    DateOrder order;
    std::string date_separator, time_separator;
  } cases[] = {
      {"ta_IN", "%-d/%-m/%y", "%p %I:%M:%S %Z", "%p %I:%M:%S %Z",
       DateOrder::kDayMonthYear, "/", ":"},
      {"sq_AL", "%-d.%-m.%y", "%I:%M:%S.%p %Z", "%I:%M:%S.%p %Z",
       DateOrder::kDayMonthYear, ".", ":"},
      {"ja_JP", "%Y年%m月%d日", "%H時%M分%S秒", "%p%I時%M分%S秒",
       DateOrder::kYearMonthDay, "年", "時"},
      {"ko_KR", "%Y년 %m월 %d일", "%H시 %M분 %S초", "%p %I시 %M분 %S초",
       DateOrder::kYearMonthDay, "년 ", "시 "},
      {"hy_AM", "%m/%d/%y", "%r", "", DateOrder::kMonthDayYear, "/", ":"},
      {"de_DE", "%d.%m.%Y", "%T", "", DateOrder::kDayMonthYear, ".", ":"},
      {"en_US", "%m/%d/%Y", "%r", "%I:%M:%S %p", DateOrder::kMonthDayYear, "/",
       ":"},
      {"C", "%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", DateOrder::kMonthDayYear,
       "/", ":"},
      {"ar_EG", "%d %b, %Y", "%Z %I:%M:%S %p", "%Z %I:%M:%S %p",
       DateOrder::kDayMonthYear, " ", ":"},
      {"te_IN", "%d-%m-%y", "%p%I.%M.%S %Z", "%p%I.%M.%S %Z",
       DateOrder::kDayMonthYear, "-", "."},
      {"nb_NO", "%d. %b %Y", "kl. %H.%M %z", "", DateOrder::kDayMonthYear, ". ",
       "."},
      {"bg_BG", "%e.%m.%Y", "%k:%M:%S", "", DateOrder::kDayMonthYear, ".", ":"},
      {"am_ET", "%d/%m/%Y", "%l:%M:%S %p", "%l:%M:%S %p",
       DateOrder::kDayMonthYear, "/", ":"},
      {"ug_CN", "%a، %d-%m-%Y", "%T", "%T", DateOrder::kDayMonthYear, "-", ":"},
      {"eu_ES", "%a, %Y.eko %bren %da", "%T", "", DateOrder::kYearMonthDay,
       ".eko ", ":"},
      {"my_MM", "%OC%Oy %b %Od %A", "%OI:%OM:%OS %p", "%OI:%OM:%OS %p",
       DateOrder::kYearMonthDay, " ", ":"},
      {"th_TH", "%d/%m/%Ey", "%H:%M:%S", "%I:%M:%S %p",
       DateOrder::kDayMonthYear, "/", ":"},
      {"dz_BT", "པསྱི་ལོ%yཟལ%mཚེས%d", "ཆུ་ཚོད%Hཀསར་མ%Mཀསར་ཆ%S",
       "ཆུ་ཚོད%Iཀསར་མ%Mཀསར་ཆ%S %p", DateOrder::kYearMonthDay, "ཟལ", "ཀསར་མ"},
  };
  for (const auto& c : cases) {
    // Only the order and the separators are checked here, so the decimal separator and markers are
    // fixed placeholders.
    const LocaleSettings s = LocaleSettingsFromLanginfo(
        c.date_format, c.time_format, c.time_format_ampm, ".", "AM", "PM");
    EXPECT_EQ(s.date_order, c.order) << c.name;
    EXPECT_EQ(s.date_separator, c.date_separator) << c.name;
    EXPECT_EQ(s.time_separator, c.time_separator) << c.name;
  }
}

// Needs the locales the build makes under LOCPATH.
TEST(PosixLocaleTest, RealLocalesGiveTheirSettings) {
  struct Case {
    const char* name;
    DateOrder order;
    std::string date_separator, decimal_separator, pm_marker;
  } cases[] = {
      {"de_DE.UTF-8", DateOrder::kDayMonthYear, ".", ",", ""},
      {"en_US.UTF-8", DateOrder::kMonthDayYear, "/", ".", "PM"},
      {"C.UTF-8", DateOrder::kMonthDayYear, "/", ".", "PM"},
      {"ta_IN.UTF-8", DateOrder::kDayMonthYear, "/", ".", "மாலை"},
  };
  for (const auto& c : cases) {
    // A missing locale is reported and skipped, so the other locales still run and C is still
    // restored at the end.
    if (std::setlocale(LC_ALL, c.name) == nullptr) {
      ADD_FAILURE() << "locale " << c.name << " is missing; is LOCPATH set?";
      continue;
    }
    const LocaleSettings s = ReadUserLocaleSettings();
    EXPECT_EQ(s.date_order, c.order) << c.name;
    EXPECT_EQ(s.date_separator, c.date_separator) << c.name;
    EXPECT_EQ(s.time_separator, ":") << c.name;
    EXPECT_EQ(s.decimal_separator, c.decimal_separator) << c.name;
    // de_DE gives no day-half markers, so an empty string is expected there.
    EXPECT_EQ(s.pm_marker, c.pm_marker) << c.name;
  }
  // The process locale is global, and leaving it switched would change what later tests read.
  std::setlocale(LC_ALL, "C");
}

// A list file written under one real locale keeps every time, to the
// second, when it is read under another. Needs the locales the build makes
// under LOCPATH.
TEST(PosixLocaleTest, ListFilesKeepTheirTimesAcrossRealLocales) {
  const char* names[] = {"de_DE.UTF-8", "fi_FI.UTF-8", "zh_TW.UTF-8",
                         "en_US.UTF-8", "ta_IN.UTF-8"};
  std::vector<LocaleSettings> settings;
  // All settings are captured first, and C is restored before any line is written. The round trips
  // below therefore depend only on the captured settings, not on the process locale.
  for (const char* name : names) {
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr)
        << "locale " << name << " is missing; is LOCPATH set?";
    settings.push_back(ReadUserLocaleSettings());
  }
  std::setlocale(LC_ALL, "C");
  // These two checks confirm the run really covers a "." separator and a multi-byte one, not only
  // ":".
  EXPECT_EQ(settings[1].time_separator, ".");
  EXPECT_EQ(settings[2].time_separator, "\xe6\x99\x82");
  TRecord record;
  // 38710 is 24.12.2005, and 20:15:07 is 72907 seconds, a whole second, so reading back to the
  // second must give the same value.
  record.StartTime = 38710 + (20 * 3600 + 15 * 60 + 7) / 86400.0;
  record.EndTime = 38710 + (23 * 3600 + 59 * 60 + 59) / 86400.0;
  record.KeyText = "k";
  // Every writer is paired with every reader, itself included: 25 pairs for the five locales.
  for (std::size_t w = 0; w < settings.size(); ++w) {
    const std::string line = ToLine(record, settings[w]);
    for (std::size_t r = 0; r < settings.size(); ++r) {
      const auto back = ReadLine(line, LineDateSettings(settings[r], 2005));
      ASSERT_TRUE(back.has_value()) << names[w] << " to " << names[r];
      EXPECT_EQ(back->StartTime, record.StartTime)
          << names[w] << " to " << names[r] << ": " << line;
      EXPECT_EQ(back->EndTime, record.EndTime)
          << names[w] << " to " << names[r] << ": " << line;
    }
  }
}

// Day-half markers match in any case of the locale's own letters, not only
// of a to z: el_GR's are "πμ" and "μμ". Needs the locales the build makes
// under LOCPATH.
TEST(PosixLocaleTest, MarkersMatchInAnyCaseOfTheLocalesLetters) {
  ASSERT_NE(std::setlocale(LC_ALL, "el_GR.UTF-8"), nullptr)
      << "locale el_GR.UTF-8 is missing; is LOCPATH set?";
  const LocaleSettings s = ReadUserLocaleSettings();
  // C is restored right after reading, before any expectation can fail, so the global locale does
  // not leak.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(s.am_marker, "πμ");
  EXPECT_EQ(s.pm_marker, "μμ");
  const double christmas = 38710;  // 24.12.2005
  const struct {
    const char* text;
    // 8:15 μμ is 20:15, which is 1215 minutes, so 1215/1440 of a day after 38710. The cases cover
    // uppercase and mixed case, a marker placed before the time, and the Latin "pm" still being
    // read under el_GR.
    double value;
  } cases[] = {
      {"24/12/2005 8:15 μμ", christmas + (20 * 60 + 15) / 1440.0},
      {"24/12/2005 8:15 ΜΜ", christmas + (20 * 60 + 15) / 1440.0},
      {"24/12/2005 8:15 Μμ", christmas + (20 * 60 + 15) / 1440.0},
      {"24/12/2005 ΠΜ 8:15", christmas + (8 * 60 + 15) / 1440.0},
      {"24/12/2005 8:15 pm", christmas + (20 * 60 + 15) / 1440.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadDateTime(c.text, s, 2005), c.value) << c.text;
  }
}

}  // namespace
}  // namespace reclist
