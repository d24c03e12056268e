#include "platform/posix/posix_locale.h"

#include <optional>
#include <string>

namespace reclist {

namespace {

// One piece of a strftime format: a conversion letter, or a literal character
// (all bytes of one UTF-8 character).
struct FormatPiece {
  char conversion = 0;
  std::string_view literal;
};

// Replaces the conversions that stand for other formats by what they stand for.
std::string ExpandFormat(std::string_view format, std::string_view ampm_format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    switch (format[i + 1]) {
      case 'D': out.append("%m/%d/%y"); break;
      case 'x': out.append("%m/%d/%y"); break;
      case 'F': out.append("%Y-%m-%d"); break;
      case 'T': out.append("%H:%M:%S"); break;
      case 'R': out.append("%H:%M"); break;
      case 'r':
        out.append(ampm_format.empty() ? std::string_view("%I:%M:%S %p") : ampm_format);
        break;
      default: out.append(format.substr(i, 2)); break;
    }
    ++i;
  }
  return out;
}

template <typename Visit>
void ForEachPiece(std::string_view format, Visit visit) {
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] == '%') {
      ++i;
      while (i < format.size() && std::string_view("_-0^#").find(format[i]) != std::string_view::npos) ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
      if (i >= format.size()) return;
      if (!visit(FormatPiece{format[i], {}})) return;
      ++i;
      continue;
    }
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(format[i]);
    if (lead >= 0xC0) {
      while (i + length < format.size() &&
             (static_cast<unsigned char>(format[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    if (!visit(FormatPiece{0, format.substr(i, length)})) return;
    i += length;
  }
}

std::optional<std::string> FirstLiteral(std::string_view format) {
  std::optional<std::string> found;
  ForEachPiece(format, [&found](const FormatPiece& piece) {
    if (piece.conversion != 0) return true;
    found = std::string(piece.literal);
    return false;
  });
  return found;
}

DateOrder DateOrderOfFormat(std::string_view format) {
  DateOrder order = DateOrder::kMonthDayYear;
  ForEachPiece(format, [&order](const FormatPiece& piece) {
    switch (piece.conversion) {
      case 'd': case 'e':
        order = DateOrder::kDayMonthYear;
        return false;
      case 'm': case 'b': case 'B': case 'h':
        order = DateOrder::kMonthDayYear;
        return false;
      case 'y': case 'Y': case 'C':
        order = DateOrder::kYearMonthDay;
        return false;
      default:
        return true;
    }
  });
  return order;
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
  settings.date_separator = FirstLiteral(dates).value_or("/");
  settings.time_separator = FirstLiteral(times).value_or(":");
  if (!decimal_separator.empty()) settings.decimal_separator = decimal_separator;
  settings.am_marker = am;
  settings.pm_marker = pm;
  return settings;
}

}  // namespace reclist
