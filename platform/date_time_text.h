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

// The date form every value is written in, whatever the user's settings:
// day first, full stops between the numbers.
inline constexpr DateOrder kWrittenDateOrder = DateOrder::kDayMonthYear;
inline constexpr char kWrittenDateSeparator = '.';

// The user's settings with the written date form: the settings that read a
// written text back. The time separator and day-half markers stay the
// user's, as the written time uses the user's separator wherever it reads
// back.
[[nodiscard]] LocaleSettings WrittenFormSettings(const LocaleSettings& user);

// Reads a date, a date with a time, or a time alone, under the given settings.
// current_year completes two-number dates and places two-digit years.
// Returns nothing when the text does not read.
[[nodiscard]] std::optional<DateTimeValue> ReadDateTime(
    std::string_view text, const LocaleSettings& settings, int current_year);

// Reads a text written as "dd.mm.yyyy hh:nn:ss" under any settings: each ':'
// may be any time separator, the same in both places, that does not begin
// with a digit or a blank, and the text ends right after the seconds. A
// list file keeps its times when it is read under settings other than the
// ones it was written with. Gives nothing for any other text, and for a
// date or time that is not valid.
[[nodiscard]] std::optional<DateTimeValue> ReadWrittenDateTime(
    std::string_view text);

// Whether a time separator keeps the written form in its shape for
// ReadWrittenDateTime: not empty, and not beginning with a digit or a blank,
// which the general rules could take for part of a number or skip.
[[nodiscard]] bool IsPlainTimeSeparator(std::string_view separator);

// Writes the value as "dd.mm.yyyy hh:nn:ss" (the written date form), each
// ':' being the settings' time separator. The time is taken to the nearest
// millisecond, and the milliseconds are then dropped.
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

// The same two, with this time separator instead of the settings'.
[[nodiscard]] std::size_t DateTimeTextLength(std::string_view time_separator);
char* PutDateTime(DateTimeValue value, std::string_view time_separator,
                  char* out);

}  // namespace reclist
