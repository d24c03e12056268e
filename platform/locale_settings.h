// The user's locale settings that date-time texts are read and written with.
// They are read once at start by the platform layer and passed on as a value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reclist {

// The order in which the three numbers of a date are written.
enum class DateOrder { kMonthDayYear, kDayMonthYear, kYearMonthDay };

// A character of a day-half marker and its spellings in every case the
// user's character set has for it, the character itself among them.
struct MarkerLetter {
  std::string letter;
  std::vector<std::string> spellings;
};

struct LocaleSettings {
  DateOrder date_order = DateOrder::kMonthDayYear;
  // Texts in the list file's code page; separators may be several bytes.
  std::string date_separator = "/";
  std::string time_separator = ":";
  std::string decimal_separator = ".";
  std::string am_marker = "AM";
  std::string pm_marker = "PM";
  // The characters of am_marker and pm_marker that have other cases. A
  // character not listed matches itself, or its other case when it is a
  // letter from a to z.
  std::vector<MarkerLetter> marker_letters = {};
};

// The date order a short date format implies: the first of the letters D, M,
// Y or E (either case) decides; a format without any of them is month first.
[[nodiscard]] DateOrder DateOrderFromShortDateFormat(std::string_view format);

// Reads the current user's settings. Implemented once per platform.
[[nodiscard]] LocaleSettings ReadUserLocaleSettings();

}  // namespace reclist
