// The user's locale settings that date-time texts are read and written with.
// They are read once at start by the platform layer and passed on as a value.
#pragma once

#include <string>
#include <string_view>

namespace reclist {

// The order in which the three numbers of a date are written.
enum class DateOrder { kMonthDayYear, kDayMonthYear, kYearMonthDay };

struct LocaleSettings {
  DateOrder date_order = DateOrder::kMonthDayYear;
  // Texts in the list file's code page; separators may be several bytes.
  std::string date_separator = "/";
  std::string time_separator = ":";
  std::string decimal_separator = ".";
  std::string am_marker = "AM";
  std::string pm_marker = "PM";
};

// The date order a short date format implies: the first of the letters D, M,
// Y or E (either case) decides; a format without any of them is month first.
[[nodiscard]] DateOrder DateOrderFromShortDateFormat(std::string_view format);

// Reads the current user's settings. Implemented once per platform.
[[nodiscard]] LocaleSettings ReadUserLocaleSettings();

}  // namespace reclist
