#include "platform/win32/win32_text.h"

#include <climits>

#include "platform/command_line.h"
#include "platform/win32/win32_api.h"

namespace reclist {

namespace {

// Texts here are command lines, paths and locale strings, far below INT_MAX.
int Length(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                  : static_cast<int>(size);
}

std::string NarrowFromWide(UINT code_page, std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(code_page, 0, text.data(), Length(text.size()),
                            nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(code_page, 0, text.data(), Length(text.size()),
                        out.data(), size, nullptr, nullptr);
  return out;
}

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
  return NarrowFromWide(CP_UTF8, text);
}

std::string AnsiFromWide(std::wstring_view text) {
  return NarrowFromWide(CP_ACP, text);
}

ArgumentList ArgumentsFromCommandLine(std::wstring_view line) {
  const std::vector<std::wstring> items = SplitCommandLine(line);
  ArgumentList arguments;
  for (std::size_t i = 1; i < items.size(); ++i) {
    arguments.push_back({Utf8FromWide(items[i]), AnsiFromWide(items[i])});
  }
  return arguments;
}

}  // namespace reclist
