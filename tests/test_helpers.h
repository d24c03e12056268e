// What the tests and benchmarks share: settings, records, folders.
#pragma once

#include <string>
#include <utility>

#include "platform/locale_settings.h"
#include "record_list/record.h"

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

// A record with these times and texts.
inline TRecord Make(double start, double end, std::string key,
                    std::string label = "L") {
  TRecord r;
  r.StartTime = start;
  r.EndTime = end;
  r.KeyText = std::move(key);
  r.LabelText = std::move(label);
  return r;
}

}  // namespace reclist
