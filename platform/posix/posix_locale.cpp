#include "platform/posix/posix_locale.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace reclist {

namespace {

// One piece of a strftime format: a conversion, or one literal character (all
// bytes of one UTF-8 character). raw is the piece as the format writes it,
// flags, width and E/O modifier included.
struct FormatPiece {
  char conversion = 0;  // 0 for a literal
  std::string_view literal;
  std::string_view raw;
};

// The conversions that write fixed text rather than a field.
std::string_view LiteralOfConversion(char conversion) {
  switch (conversion) {
    case '%':
      return "%";
    case 'n':
      return "\n";
    case 't':
      return "\t";
    default:
      return {};
  }
}

// The piece that starts at format[at], which must lie inside the format; an
// unfinished conversion at the end is no piece and leaves raw empty.
FormatPiece PieceAt(std::string_view format, std::size_t at) {
  std::size_t end = at;
  if (format[at] == '%') {
    ++end;
    while (end < format.size() && std::string_view("_-0^#").find(format[end]) !=
                                      std::string_view::npos) {
      ++end;
    }
    while (end < format.size() && format[end] >= '0' && format[end] <= '9') {
      ++end;
    }
    if (end < format.size() && (format[end] == 'E' || format[end] == 'O')) {
      ++end;
    }
    if (end >= format.size()) return {};
    const char conversion = format[end];
    const std::string_view raw = format.substr(at, end + 1 - at);
    const std::string_view literal = LiteralOfConversion(conversion);
    if (!literal.empty()) return {0, literal, raw};
    return {conversion, {}, raw};
  }
  ++end;
  if (static_cast<unsigned char>(format[at]) >= 0xC0) {
    while (end < format.size() &&
           (static_cast<unsigned char>(format[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  const std::string_view text = format.substr(at, end - at);
  return {0, text, text};
}

// Calls visit with each piece in turn while it returns true.
template <typename Visit>
void ForEachPiece(std::string_view format, Visit visit) {
  std::size_t at = 0;
  while (at < format.size()) {
    const FormatPiece piece = PieceAt(format, at);
    if (piece.raw.empty() || !visit(piece)) return;
    at += piece.raw.size();
  }
}

// Glibc's stand-in when the locale's T_FMT_AMPM is empty.
constexpr std::string_view kDefaultAmPmFormat = "%I:%M:%S %p";

// Replaces the conversions that stand for other formats by what they stand
// for; %r stands for ampm_format, whose own %r is the default.
std::string ExpandFormat(std::string_view format,
                         std::string_view ampm_format) {
  std::string out;
  ForEachPiece(format, [&](const FormatPiece& piece) {
    switch (piece.conversion) {
      case 'D':
      case 'x':
        out.append("%m/%d/%y");
        break;
      case 'F':
        out.append("%Y-%m-%d");
        break;
      case 'T':
        out.append("%H:%M:%S");
        break;
      case 'R':
        out.append("%H:%M");
        break;
      case 'r':
        out.append(ampm_format.empty()
                       ? std::string(kDefaultAmPmFormat)
                       : ExpandFormat(ampm_format, kDefaultAmPmFormat));
        break;
      default:
        out.append(piece.raw);
        break;
    }
    return true;
  });
  return out;
}

// The part of a date that a conversion writes; a weekday, for one, is none.
enum class DatePart { kNone, kDay, kMonth, kYear };

DatePart DatePartOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
      return DatePart::kDay;
    case 'm':
    case 'b':
    case 'B':
    case 'h':
      return DatePart::kMonth;
    case 'y':
    case 'Y':
    case 'C':
      return DatePart::kYear;
    default:
      return DatePart::kNone;
  }
}

bool IsHourConversion(char conversion) {
  return conversion == 'H' || conversion == 'I' || conversion == 'k' ||
         conversion == 'l';
}

// The first date part decides; a format without any is month first.
DateOrder DateOrderOfFormat(std::string_view format) {
  DateOrder order = DateOrder::kMonthDayYear;
  ForEachPiece(format, [&order](const FormatPiece& piece) {
    switch (DatePartOf(piece.conversion)) {
      case DatePart::kDay:
        order = DateOrder::kDayMonthYear;
        return false;
      case DatePart::kMonth:
        order = DateOrder::kMonthDayYear;
        return false;
      case DatePart::kYear:
        order = DateOrder::kYearMonthDay;
        return false;
      case DatePart::kNone:
        return true;
    }
    return true;
  });
  return order;
}

// The literal text between the first two date parts, whatever stands before
// them; a century and its year next to each other ("%C%y") are one part.
// Empty when another conversion or nothing stands between them.
std::string DateSeparatorOfFormat(std::string_view format) {
  DatePart first = DatePart::kNone;
  std::string between;
  std::string found;
  ForEachPiece(format, [&](const FormatPiece& piece) {
    if (piece.conversion == 0) {
      between.append(piece.literal);
      return true;
    }
    const DatePart part = DatePartOf(piece.conversion);
    if (first == DatePart::kNone) {
      first = part;
    } else if (part == DatePart::kNone) {
      return false;
    } else if (part != first) {
      found = between;
      return false;
    }
    between.clear();
    return true;
  });
  return found;
}

// The literal text between the first hour and the minutes right after it;
// empty when there is none.
std::string TimeSeparatorOfFormat(std::string_view format) {
  bool after_hour = false;
  std::string between;
  std::string found;
  ForEachPiece(format, [&](const FormatPiece& piece) {
    if (piece.conversion == 0) {
      between.append(piece.literal);
      return true;
    }
    if (after_hour && piece.conversion == 'M') {
      found = between;
      return false;
    }
    after_hour = IsHourConversion(piece.conversion);
    between.clear();
    return true;
  });
  return found;
}

// A wide character in the current character set; empty when it has none.
std::string Encoded(wchar_t c) {
  std::mbstate_t state{};
  std::string out(MB_CUR_MAX, '\0');
  const std::size_t size = std::wcrtomb(out.data(), c, &state);
  if (size == static_cast<std::size_t>(-1)) return {};
  out.resize(size);
  return out;
}

// Adds to letters each character of marker that has other cases in the
// current LC_CTYPE, with all its spellings.
void AddMarkerLetters(std::string_view marker,
                      std::vector<MarkerLetter>& letters) {
  std::mbstate_t state{};
  while (!marker.empty()) {
    wchar_t c = 0;
    const std::size_t size =
        std::mbrtowc(&c, marker.data(), marker.size(), &state);
    if (size == 0 || size > marker.size()) {
      // Not a character of this set: it only matches itself.
      state = std::mbstate_t{};
      marker.remove_prefix(1);
      continue;
    }
    const std::string letter(marker.substr(0, size));
    marker.remove_prefix(size);
    const auto upper = static_cast<wchar_t>(std::towupper(c));
    const auto lower = static_cast<wchar_t>(std::towlower(c));
    MarkerLetter entry{letter, {letter}};
    for (const wchar_t other :
         {upper, lower, static_cast<wchar_t>(std::towlower(upper)),
          static_cast<wchar_t>(std::towupper(lower))}) {
      std::string spelling = Encoded(other);
      if (spelling.empty()) continue;
      bool known = false;
      for (const std::string& s : entry.spellings)
        known = known || s == spelling;
      if (!known) entry.spellings.push_back(std::move(spelling));
    }
    bool listed = false;
    for (const MarkerLetter& l : letters) listed = listed || l.letter == letter;
    if (entry.spellings.size() > 1 && !listed) {
      letters.push_back(std::move(entry));
    }
  }
}

}  // namespace

LocaleSettings LocaleSettingsFromLanginfo(std::string_view date_format,
                                          std::string_view time_format,
                                          std::string_view time_format_ampm,
                                          std::string_view decimal_separator,
                                          std::string_view am,
                                          std::string_view pm) {
  const std::string dates = ExpandFormat(date_format, time_format_ampm);
  const std::string times = ExpandFormat(time_format, time_format_ampm);
  LocaleSettings settings;
  settings.date_order = DateOrderOfFormat(dates);
  if (std::string separator = DateSeparatorOfFormat(dates);
      !separator.empty()) {
    settings.date_separator = std::move(separator);
  }
  if (std::string separator = TimeSeparatorOfFormat(times);
      !separator.empty()) {
    settings.time_separator = std::move(separator);
  }
  if (!decimal_separator.empty())
    settings.decimal_separator = decimal_separator;
  settings.am_marker = am;
  settings.pm_marker = pm;
  AddMarkerLetters(am, settings.marker_letters);
  AddMarkerLetters(pm, settings.marker_letters);
  return settings;
}

}  // namespace reclist
