// Reading and writing date-time texts.
//
// The reader reproduces the conversion of the runtime these texts have always
// been read with, quirks included: blanks (spaces only) are skipped before
// every number, separator and marker, and stay skipped even where the match
// then fails; a number stops taking digits once its value reaches 1000; a
// time after a date may be followed by anything, a time alone must fill the
// text. Nothing here allocates: the text and the settings are only looked at.
#include "platform/date_time_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace reclist {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr double kMsPerDayAsDouble = 86'400'000.0;

// Day numbers (0 = 30 December 1899) of the first and last writable dates.
constexpr std::int64_t kFirstDay = -693'593;  // 1 January 0001
constexpr std::int64_t kLastDay = 2'958'465;  // 31 December 9999

// Day number of 31 December of year 0 in the proleptic Gregorian calendar.
constexpr int kDayNumberOfYearZeroEnd = -693'594;

// Marks a time without a day-half marker.
constexpr int kNoDayHalf = -1;

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The entry of letters for the character marker begins with; null when it
// has none.
const MarkerLetter* LetterAt(std::string_view marker,
                             std::span<const MarkerLetter> letters) {
  for (const MarkerLetter& letter : letters) {
    if (!letter.letter.empty() && marker.starts_with(letter.letter)) {
      return &letter;
    }
  }
  return nullptr;
}

// The length of the spelling of letter that text begins with; 0 for none.
std::size_t SpellingAt(std::string_view text, const MarkerLetter& letter) {
  for (const std::string& spelling : letter.spellings) {
    if (!spelling.empty() && text.starts_with(spelling)) return spelling.size();
  }
  return 0;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A read position moving forward through a text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  void ScanBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // Reads digits while the value so far is below 1000, so at most four
  // significant digits but any number of leading zeros. digits counts every
  // digit read, leading zeros included.
  bool ScanNumber(int& value, std::size_t& digits) {
    ScanBlanks();
    const std::size_t start = pos_;
    int n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' &&
           n < 1000) {
      n = n * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == start) return false;
    value = n;
    digits = pos_ - start;
    return true;
  }

  // Matches a separator byte for byte. An empty one never matches.
  bool ScanSeparator(std::string_view separator) {
    ScanBlanks();
    if (separator.empty() || !text_.substr(pos_).starts_with(separator)) {
      return false;
    }
    pos_ += separator.size();
    return true;
  }

  // Matches a day-half marker in any case: a character listed in letters
  // as any of its spellings, any other byte as itself, and a letter from a
  // to z in either case too. An empty marker never matches and leaves the
  // blanks in front unread.
  bool ScanMarker(std::string_view marker,
                  std::span<const MarkerLetter> letters = {}) {
    if (marker.empty()) return false;
    ScanBlanks();
    std::size_t at = pos_;
    while (!marker.empty()) {
      const std::string_view rest = text_.substr(at);
      if (const MarkerLetter* letter = LetterAt(marker, letters)) {
        if (const std::size_t taken = SpellingAt(rest, *letter)) {
          at += taken;
          marker.remove_prefix(letter->letter.size());
          continue;
        }
        if (!IsAsciiLetter(marker.front())) return false;
      }
      if (rest.empty() ||
          AsciiUpper(rest.front()) != AsciiUpper(marker.front()))
        return false;
      ++at;
      marker.remove_prefix(1);
    }
    pos_ = at;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Returns the hour to add for a day-half marker at the position: 0 for AM,
// 12 for PM, kNoDayHalf when there is none. The locale's markers come first,
// the English ones are always understood as well.
int ScanDayHalf(Scanner& scanner, const LocaleSettings& settings) {
  const std::span<const MarkerLetter> letters = settings.marker_letters;
  if (scanner.ScanMarker(settings.am_marker, letters) ||
      scanner.ScanMarker("AM")) {
    return 0;
  }
  if (scanner.ScanMarker(settings.pm_marker, letters) ||
      scanner.ScanMarker("PM")) {
    return 12;
  }
  return kNoDayHalf;
}

// The day number of a date, or nothing when there is no such date.
std::optional<int> DayNumber(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  static constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
  const int day_of_year = kDaysBeforeMonth[month - 1] + day +
                          (month > 2 && IsLeapYear(year) ? 1 : 0);
  const int y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + day_of_year +
         kDayNumberOfYearZeroEnd;
}

// Reads a date of two or three numbers and returns its day number.
std::optional<int> ScanDate(Scanner& scanner, const LocaleSettings& settings,
                            int current_year) {
  const std::string_view separator = settings.date_separator;
  int n1 = 0;
  int n2 = 0;
  std::size_t len1 = 0;
  std::size_t len2 = 0;
  if (!scanner.ScanNumber(n1, len1) || !scanner.ScanSeparator(separator) ||
      !scanner.ScanNumber(n2, len2)) {
    return std::nullopt;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  if (scanner.ScanSeparator(separator)) {
    int n3 = 0;
    std::size_t len3 = 0;
    if (!scanner.ScanNumber(n3, len3)) return std::nullopt;
    std::size_t year_digits = len3;
    switch (settings.date_order) {
      case DateOrder::kMonthDayYear:
        month = n1;
        day = n2;
        year = n3;
        break;
      case DateOrder::kDayMonthYear:
        day = n1;
        month = n2;
        year = n3;
        break;
      case DateOrder::kYearMonthDay:
        year = n1;
        year_digits = len1;
        month = n2;
        day = n3;
        break;
    }
    if (year_digits <= 2) {
      // Places the year in the 100 years starting 50 years back.
      const int century_base = current_year - 50;
      year += century_base / 100 * 100;
      if (year < century_base) year += 100;
    }
  } else {
    year = current_year;
    if (settings.date_order == DateOrder::kDayMonthYear) {
      day = n1;
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  }
  scanner.ScanSeparator(separator);  // A closing separator is allowed.
  scanner.ScanBlanks();

  return DayNumber(year, month, day);
}

// Reads a time of day and returns it in milliseconds.
std::optional<int> ScanTime(Scanner& scanner, const LocaleSettings& settings) {
  int base_hour = ScanDayHalf(scanner, settings);
  if (base_hour != kNoDayHalf) scanner.ScanBlanks();
  int hour = 0;
  int minute = 0;
  int second = 0;
  int ms = 0;
  std::size_t digits = 0;
  if (!scanner.ScanNumber(hour, digits)) return std::nullopt;
  if (scanner.ScanSeparator(settings.time_separator)) {
    if (!scanner.ScanNumber(minute, digits)) return std::nullopt;
    if (scanner.ScanSeparator(settings.time_separator)) {
      if (!scanner.ScanNumber(second, digits)) return std::nullopt;
      // The digits after the decimal separator count milliseconds as they
      // stand: ",5" is 5 ms, not 500.
      if (scanner.ScanSeparator(settings.decimal_separator) &&
          !scanner.ScanNumber(ms, digits)) {
        return std::nullopt;
      }
    }
  }
  if (base_hour == kNoDayHalf) base_hour = ScanDayHalf(scanner, settings);
  if (base_hour != kNoDayHalf) {
    if (hour < 1 || hour > 12) return std::nullopt;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  scanner.ScanBlanks();
  if (hour >= 24 || minute >= 60 || second >= 60 || ms >= 1000) {
    return std::nullopt;
  }
  return hour * 3'600'000 + minute * 60'000 + second * 1'000 + ms;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where each part of the written form "dd.mm.yyyy hh:nn:ss" stands, each ':'
// being a time separator of separator_size bytes. The date and the hour
// stand at fixed places, the minutes and seconds after one and two
// separators. The reader and the writer both place the parts by these.
struct WrittenLayout {
  // Every number is two digits wide, but the year, which is four.
  static constexpr std::size_t kNumberWidth = 2;
  static constexpr std::size_t kYearWidth = 4;

  static constexpr std::size_t kDay = 0;
  static constexpr std::size_t kFirstDateSeparator = kDay + kNumberWidth;
  static constexpr std::size_t kMonth = kFirstDateSeparator + 1;
  static constexpr std::size_t kSecondDateSeparator = kMonth + kNumberWidth;
  static constexpr std::size_t kYear = kSecondDateSeparator + 1;
  // The space between the date and the time.
  static constexpr std::size_t kDateEnd = kYear + kYearWidth;
  static constexpr std::size_t kHour = kDateEnd + 1;
  static constexpr std::size_t kFirstTimeSeparator = kHour + kNumberWidth;

  std::size_t separator_size;

  [[nodiscard]] constexpr std::size_t Minute() const {
    return kFirstTimeSeparator + separator_size;
  }
  [[nodiscard]] constexpr std::size_t SecondTimeSeparator() const {
    return Minute() + kNumberWidth;
  }
  [[nodiscard]] constexpr std::size_t Second() const {
    return SecondTimeSeparator() + separator_size;
  }
  [[nodiscard]] constexpr std::size_t Length() const {
    return Second() + kNumberWidth;
  }
};

// The length of the written form without its two time separators.
constexpr std::size_t kWrittenFixedLength = WrittenLayout{0}.Length();
static_assert(kWrittenFixedLength == 17);
static_assert(WrittenLayout{1}.Length() == 19);  // "dd.mm.yyyy hh:nn:ss"

// The value of the width digits at text[at], or -1 when one is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Reads a text that is exactly in the written form with this time separator
// in both places, to the value the general rules give it under the
// settings it was written with. Gives nothing when the text has another
// shape, or when its date or time is not valid.
std::optional<DateTimeValue> ReadWrittenShape(std::string_view text,
                                              std::string_view separator) {
  const WrittenLayout layout{separator.size()};
  constexpr std::size_t kWidth = WrittenLayout::kNumberWidth;
  if (separator.empty() || text.size() != layout.Length() ||
      text[WrittenLayout::kFirstDateSeparator] != kWrittenDateSeparator ||
      text[WrittenLayout::kSecondDateSeparator] != kWrittenDateSeparator ||
      text[WrittenLayout::kDateEnd] != ' ' ||
      text.substr(WrittenLayout::kFirstTimeSeparator, separator.size()) !=
          separator ||
      text.substr(layout.SecondTimeSeparator(), separator.size()) !=
          separator) {
    return std::nullopt;
  }
  const int day = Digits(text, WrittenLayout::kDay, kWidth);
  const int month = Digits(text, WrittenLayout::kMonth, kWidth);
  const int year =
      Digits(text, WrittenLayout::kYear, WrittenLayout::kYearWidth);
  const int hour = Digits(text, WrittenLayout::kHour, kWidth);
  const int minute = Digits(text, layout.Minute(), kWidth);
  const int second = Digits(text, layout.Second(), kWidth);
  if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 ||
      second < 0 || hour >= 24 || minute >= 60 || second >= 60) {
    return std::nullopt;
  }
  const std::optional<int> date = DayNumber(year, month, day);
  if (!date) return std::nullopt;
  const int ms = hour * 3'600'000 + minute * 60'000 + second * 1'000;
  const double time = ms / kMsPerDayAsDouble;
  return *date >= 0 ? *date + time : *date - time;
}

// Reads the written form with the settings' own time separator, in one
// pass, to the value the general rules below give it. Gives nothing, and
// leaves the text to the general rules, when the text is not exactly in
// that form, or when the settings could make the general rules read it in
// another way: unless the date is day first with "." between its numbers,
// and neither the time separator nor a day-half marker can be taken for a
// digit or a blank.
std::optional<DateTimeValue> ReadWrittenForm(std::string_view text,
                                             const LocaleSettings& settings) {
  auto could_be_digit = [](std::string_view marker) {
    return !marker.empty() && IsDigit(marker.front());
  };
  if (settings.date_order != kWrittenDateOrder ||
      settings.date_separator != std::string_view(&kWrittenDateSeparator, 1) ||
      !IsPlainTimeSeparator(settings.time_separator) ||
      could_be_digit(settings.am_marker) ||
      could_be_digit(settings.pm_marker)) {
    return std::nullopt;
  }
  return ReadWrittenShape(text, settings.time_separator);
}

struct CivilDate {
  int year;
  int month;
  int day;
};

// Converts a day number in [kFirstDay, kLastDay] to its date. Counts whole
// 400-year cycles, then years within the cycle, in years that start on
// 1 March so that the leap day is the last day of a year.
CivilDate DateFromDayNumber(std::int64_t day_number) {
  // Days since 1 March of year 0; positive over the whole range.
  const int z = static_cast<int>(day_number) + 693'899;
  const int cycle = z / 146'097;
  const int day_of_cycle = z - cycle * 146'097;  // [0, 146096]
  const int year_of_cycle = (day_of_cycle - day_of_cycle / 1'460 +
                             day_of_cycle / 36'524 - day_of_cycle / 146'096) /
                            365;  // [0, 399]
  const int day_of_year =
      day_of_cycle - (365 * year_of_cycle + year_of_cycle / 4 -
                      year_of_cycle / 100);                  // [0, 365]
  const int month_from_march = (5 * day_of_year + 2) / 153;  // [0, 11]
  const int day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int month =
      month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int year = cycle * 400 + year_of_cycle + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Writes value as width digits, with leading zeros, at p.
void PutDigits(char* p, int value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

bool IsPlainTimeSeparator(std::string_view separator) {
  return !separator.empty() && !IsDigit(separator.front()) &&
         separator.front() != ' ';
}

std::optional<DateTimeValue> ReadDateTime(std::string_view text,
                                          const LocaleSettings& settings,
                                          int current_year) {
  // Most texts read are in the written form of a list file.
  if (const auto value = ReadWrittenForm(text, settings)) return value;
  Scanner scanner(text);
  if (const std::optional<int> date =
          ScanDate(scanner, settings, current_year)) {
    const std::optional<int> ms =
        scanner.AtEnd() ? std::optional<int>(0) : ScanTime(scanner, settings);
    if (ms) {
      const double time = *ms / kMsPerDayAsDouble;
      return *date >= 0 ? *date + time : *date - time;
    }
  }
  // Not a date, or a date followed by something that is not a time: the
  // whole text may still be a time alone.
  Scanner time_scanner(text);
  const std::optional<int> ms = ScanTime(time_scanner, settings);
  if (!ms || !time_scanner.AtEnd()) return std::nullopt;
  return *ms / kMsPerDayAsDouble;
}

std::optional<DateTimeValue> ReadWrittenDateTime(std::string_view text) {
  // The two separators take what the fixed-width numbers leave, in equal
  // parts.
  if (text.size() <= kWrittenFixedLength ||
      (text.size() - kWrittenFixedLength) % 2 != 0) {
    return std::nullopt;
  }
  const std::string_view separator =
      text.substr(WrittenLayout::kFirstTimeSeparator,
                  (text.size() - kWrittenFixedLength) / 2);
  if (!IsPlainTimeSeparator(separator)) return std::nullopt;
  return ReadWrittenShape(text, separator);
}

std::string WriteDateTime(DateTimeValue value, const LocaleSettings& settings) {
  std::string out;
  AppendDateTime(value, settings, out);
  return out;
}

void AppendDateTime(DateTimeValue value, const LocaleSettings& settings,
                    std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + DateTimeTextLength(settings));
  PutDateTime(value, settings, out.data() + start);
}

std::size_t DateTimeTextLength(const LocaleSettings& settings) {
  return DateTimeTextLength(settings.time_separator);
}

std::size_t DateTimeTextLength(std::string_view time_separator) {
  return WrittenLayout{time_separator.size()}.Length();
}

char* PutDateTime(DateTimeValue value, const LocaleSettings& settings,
                  char* out) {
  return PutDateTime(value, settings.time_separator, out);
}

char* PutDateTime(DateTimeValue value, std::string_view separator, char* p) {
  // Values that no date can be written for (not finite, or days beyond any
  // date of years 1 to 9999) get "00.00.0000" as their date; the time of day
  // is still written when the value is near enough for it to be exact.
  constexpr double kMsLimit = 1e15;  // About 11.5 million days either way.
  const double scaled = value * kMsPerDayAsDouble;
  std::int64_t day_number = kFirstDay - 1;
  std::int64_t ms_of_day = 0;
  if (std::isfinite(scaled) && std::abs(scaled) < kMsLimit) {
    // Rounds to the nearest millisecond, halves to even.
    const auto ms = static_cast<std::int64_t>(std::nearbyint(scaled));
    day_number = ms / kMsPerDay;
    ms_of_day = std::abs(ms % kMsPerDay);
  }
  CivilDate date{0, 0, 0};
  if (day_number >= kFirstDay && day_number <= kLastDay) {
    date = DateFromDayNumber(day_number);
  }
  const int seconds_of_day = static_cast<int>(ms_of_day / 1'000);

  const WrittenLayout layout{separator.size()};
  constexpr std::size_t kWidth = WrittenLayout::kNumberWidth;
  PutDigits(p + WrittenLayout::kDay, date.day, kWidth);
  p[WrittenLayout::kFirstDateSeparator] = kWrittenDateSeparator;
  PutDigits(p + WrittenLayout::kMonth, date.month, kWidth);
  p[WrittenLayout::kSecondDateSeparator] = kWrittenDateSeparator;
  PutDigits(p + WrittenLayout::kYear, date.year, WrittenLayout::kYearWidth);
  p[WrittenLayout::kDateEnd] = ' ';
  PutDigits(p + WrittenLayout::kHour, seconds_of_day / 3'600, kWidth);
  separator.copy(p + WrittenLayout::kFirstTimeSeparator, separator.size());
  PutDigits(p + layout.Minute(), seconds_of_day / 60 % 60, kWidth);
  separator.copy(p + layout.SecondTimeSeparator(), separator.size());
  PutDigits(p + layout.Second(), seconds_of_day % 60, kWidth);
  return p + layout.Length();
}

LocaleSettings WrittenFormSettings(const LocaleSettings& user) {
  LocaleSettings written = user;
  written.date_order = kWrittenDateOrder;
  written.date_separator.assign(1, kWrittenDateSeparator);
  return written;
}

}  // namespace reclist
