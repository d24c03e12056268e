// Locale settings the tests and benchmarks share.
#pragma once

#include "platform/locale_settings.h"

namespace reclist {

// A German user: day first with full stops, ':' in times, ',' before
// milliseconds, and no day-half markers of its own.
inline LocaleSettings GermanSettings() {
  LocaleSettings s;
  s.date_order = DateOrder::kDayMonthYear;
  s.date_separator = ".";
  s.time_separator = ":";
  s.decimal_separator = ",";
  s.am_marker = "";
  s.pm_marker = "";
  return s;
}

}  // namespace reclist
