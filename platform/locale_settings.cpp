// The platform-independent part of the locale settings.
#include "platform/locale_settings.h"

namespace reclist {

DateOrder DateOrderFromShortDateFormat(std::string_view format) {
  for (const char c : format) {
    // Clearing bit 5 upper-cases ASCII letters and maps no other byte onto
    // one of the letters looked for.
    switch (static_cast<unsigned char>(c) & 0xDF) {
      case 'D':
        return DateOrder::kDayMonthYear;
      case 'M':
        return DateOrder::kMonthDayYear;
      case 'Y':
      case 'E':
        return DateOrder::kYearMonthDay;
      default:
        break;
    }
  }
  return DateOrder::kMonthDayYear;
}

}  // namespace reclist
