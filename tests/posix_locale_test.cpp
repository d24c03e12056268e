#include "platform/posix/posix_locale.h"

#include <langinfo.h>

#include <gtest/gtest.h>

#include <clocale>

namespace reclist {
namespace {

TEST(PosixLocaleTest, SettingsComeFromTheFormats) {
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
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "%H\xe6\x99\x82%M", DateOrder::kYearMonthDay,
       "\xe5\xb9\xb4", "\xe6\x99\x82"},
      {"%e-%b-%Y", "%OH:%M", DateOrder::kDayMonthYear, "-", ":"},
      {"%a %x", "%T", DateOrder::kMonthDayYear, " ", ":"},
  };
  for (const auto& c : cases) {
    const LocaleSettings s =
        LocaleSettingsFromLanginfo(c.date_format, c.time_format, "%I:%M:%S %p", ",", "vorm.", "nachm.");
    EXPECT_EQ(s.date_order, c.order) << c.date_format;
    EXPECT_EQ(s.date_separator, c.date_separator) << c.date_format;
    EXPECT_EQ(s.time_separator, c.time_separator) << c.time_format;
    EXPECT_EQ(s.decimal_separator, ",");
    EXPECT_EQ(s.am_marker, "vorm.");
    EXPECT_EQ(s.pm_marker, "nachm.");
  }
}

// Needs the locales the build makes under LOCPATH.
TEST(PosixLocaleTest, RealLocalesGiveTheirSettings) {
  struct Case {
    const char* name;
    DateOrder order;
    std::string date_separator, decimal_separator;
  } cases[] = {
      {"de_DE.UTF-8", DateOrder::kDayMonthYear, ".", ","},
      {"en_US.UTF-8", DateOrder::kMonthDayYear, "/", "."},
      {"C.UTF-8", DateOrder::kMonthDayYear, "/", "."},
  };
  for (const auto& c : cases) {
    if (std::setlocale(LC_ALL, c.name) == nullptr) {
      ADD_FAILURE() << "locale " << c.name << " is missing; is LOCPATH set?";
      continue;
    }
    const LocaleSettings s = ReadUserLocaleSettings();
    EXPECT_EQ(s.date_order, c.order) << c.name;
    EXPECT_EQ(s.date_separator, c.date_separator) << c.name;
    EXPECT_EQ(s.time_separator, ":") << c.name;
    EXPECT_EQ(s.decimal_separator, c.decimal_separator) << c.name;
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace reclist
