// Date-time values and their text forms.
//
// A date-time value counts days since 30 December 1899 00:00; the fraction is
// the time of day. Days before that date are negative, and their time of day
// is subtracted: -1.25 is 29 December 1899 06:00.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/locale_settings.h"

namespace reclist {

using DateTimeValue = double;

// Reads a date, a date with a time, or a time alone, under the given settings.
// current_year completes two-number dates and places two-digit years.
// Returns nothing when the text does not read.
[[nodiscard]] std::optional<DateTimeValue> ReadDateTime(
    std::string_view text, const LocaleSettings& settings, int current_year);

// Writes the value as "dd.mm.yyyy hh:nn:ss", each ':' being the settings'
// time separator. The time is taken to the nearest millisecond, and the
// milliseconds are then dropped.
[[nodiscard]] std::string WriteDateTime(DateTimeValue value,
                                        const LocaleSettings& settings);

// Appends the same text to out; for writing many values without allocating.
void AppendDateTime(DateTimeValue value, const LocaleSettings& settings,
                    std::string& out);

// The length of every text WriteDateTime gives under these settings.
[[nodiscard]] std::size_t DateTimeTextLength(const LocaleSettings& settings);

// Writes the same text to out, which must have room for
// DateTimeTextLength(settings) characters; returns the end of the text.
char* PutDateTime(DateTimeValue value, const LocaleSettings& settings,
                  char* out);

}  // namespace reclist
