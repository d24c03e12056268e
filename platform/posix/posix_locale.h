// Locale settings from the C library's strftime-style formats.
#pragma once

#include <string_view>

#include "platform/locale_settings.h"

namespace reclist {

// date_format and time_format are D_FMT and T_FMT; time_format_ampm is
// T_FMT_AMPM, which %r stands for. The day-half markers match in any case
// of the current LC_CTYPE's character set.
[[nodiscard]] LocaleSettings LocaleSettingsFromLanginfo(
    std::string_view date_format, std::string_view time_format,
    std::string_view time_format_ampm, std::string_view decimal_separator,
    std::string_view am, std::string_view pm);

}  // namespace reclist
