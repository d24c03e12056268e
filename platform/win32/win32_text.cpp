#include "platform/win32/win32_text.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/command_line.h"
#include "platform/win32/win32_api.h"

namespace reclist {

namespace {

// Texts here are command lines, paths and locale strings, far below INT_MAX.
int Length(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                  : static_cast<int>(size);
}

// The text converted with these flags; used_default, when given, tells
// whether the code page's default character stands in for one. Empty when
// the conversion fails.
std::string NarrowFromWide(UINT code_page, DWORD flags, std::wstring_view text,
                           BOOL* used_default) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(code_page, flags, text.data(), Length(text.size()),
                            nullptr, 0, nullptr, used_default);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(code_page, flags, text.data(), Length(text.size()),
                        out.data(), size, nullptr, used_default);
  return out;
}

// A character's other case under the user's locale; itself when it has
// none or when its other case is more than one character.
wchar_t MapCase(wchar_t c, DWORD map) {
  wchar_t mapped = c;
  if (::LCMapStringW(LOCALE_USER_DEFAULT, map, &c, 1, &mapped, 1) != 1) {
    return c;
  }
  return mapped;
}

bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                         Length(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), Length(text.size()),
                        out.data(), size);
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  return NarrowFromWide(CP_UTF8, 0, text, nullptr);
}

CodePageText TextInCodePage(unsigned code_page, std::wstring_view text) {
  if (text.empty()) return {};
  if (code_page == CP_UTF8) {
    // UTF-8 holds every character, and takes no default character: a lone
    // surrogate fails the strict conversion instead.
    std::string exact =
        NarrowFromWide(CP_UTF8, WC_ERR_INVALID_CHARS, text, nullptr);
    if (!exact.empty()) return {std::move(exact), TextFit::kExact};
    return {NarrowFromWide(CP_UTF8, 0, text, nullptr), TextFit::kReplaced};
  }
  // Best fit would turn characters the code page lacks into others that
  // look alike, which would then be stored and matched as those.
  BOOL used_default = FALSE;
  std::string out =
      NarrowFromWide(code_page, WC_NO_BEST_FIT_CHARS, text, &used_default);
  const bool exact = used_default == FALSE && !out.empty();
  return {std::move(out), exact ? TextFit::kExact : TextFit::kReplaced};
}

CodePageText AnsiFromWide(std::wstring_view text) {
  return TextInCodePage(::GetACP(), text);
}

void AddMarkerLetters(std::wstring_view marker,
                      std::vector<MarkerLetter>& letters) {
  for (const wchar_t c : marker) {
    // A character beyond the basic plane has no case here.
    if (IsSurrogate(c)) continue;
    const CodePageText letter = AnsiFromWide(std::wstring_view(&c, 1));
    if (letter.fit != TextFit::kExact) continue;
    const bool listed = std::any_of(
        letters.begin(), letters.end(),
        [&](const MarkerLetter& l) { return l.letter == letter.text; });
    if (listed) continue;
    const wchar_t upper = MapCase(c, LCMAP_UPPERCASE);
    const wchar_t lower = MapCase(c, LCMAP_LOWERCASE);
    MarkerLetter entry{letter.text, {letter.text}};
    for (const wchar_t other : {upper, lower, MapCase(upper, LCMAP_LOWERCASE),
                                MapCase(lower, LCMAP_UPPERCASE)}) {
      CodePageText spelling = AnsiFromWide(std::wstring_view(&other, 1));
      if (spelling.fit != TextFit::kExact) continue;
      if (std::find(entry.spellings.begin(), entry.spellings.end(),
                    spelling.text) == entry.spellings.end()) {
        entry.spellings.push_back(std::move(spelling.text));
      }
    }
    if (entry.spellings.size() > 1) letters.push_back(std::move(entry));
  }
}

ArgumentList ArgumentsFromCommandLine(std::wstring_view line) {
  const std::vector<std::wstring> items = SplitCommandLine(line);
  ArgumentList arguments;
  for (std::size_t i = 1; i < items.size(); ++i) {
    CodePageText text = AnsiFromWide(items[i]);
    arguments.push_back(
        {Utf8FromWide(items[i]), std::move(text.text), text.fit});
  }
  return arguments;
}

}  // namespace reclist
