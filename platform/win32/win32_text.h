// Conversions between the encodings the Windows layer meets: UTF-16 from the
// system, UTF-8 for paths and messages inside the program, and the ANSI code
// page that the list file holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/arguments.h"
#include "platform/locale_settings.h"

namespace reclist {

[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

// A text in a code page, and whether it holds every character it was made
// from.
struct CodePageText {
  std::string text;
  TextFit fit = TextFit::kExact;
};

// The text in the code page, without best-fit mappings: a character the
// code page lacks becomes its default character, and the text is then
// kReplaced. In UTF-8 only a lone surrogate is lacking.
[[nodiscard]] CodePageText TextInCodePage(unsigned code_page,
                                          std::wstring_view text);
// The same in the ANSI code page.
[[nodiscard]] CodePageText AnsiFromWide(std::wstring_view text);

// Adds to letters each character of marker that has other cases under the
// user's locale, with its spellings in every case the ANSI code page holds.
void AddMarkerLetters(std::wstring_view marker,
                      std::vector<MarkerLetter>& letters);

// The arguments of a whole command line, its first item (the program name)
// left out: split by the rules of platform/command_line.h, each argument as a
// UTF-8 path and as ANSI text.
[[nodiscard]] ArgumentList ArgumentsFromCommandLine(std::wstring_view line);

}  // namespace reclist
