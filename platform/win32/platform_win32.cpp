// The Windows message box, arguments, clock and locale settings.
#include <optional>
#include <string>

#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/locale_settings.h"
#include "platform/message_box.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_text.h"

namespace reclist {

namespace {

class Win32MessageBox : public MessageBox {
 public:
  explicit Win32MessageBox(std::string_view caption)
      : caption_(WideFromUtf8(caption)) {}
  void ShowError(std::string_view text) override {
    // No owner, so Windows centres the box on the screen; task-modal, so it
    // stays in front of anything else the process might show.
    ::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), caption_.c_str(),
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
  }

 private:
  std::wstring caption_;
};

// One of the user's locale strings; nothing when the system does not
// answer.
std::optional<std::wstring> UserLocaleWideString(LCTYPE type) {
  const int size = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text.data(), size) <= 0)
    return std::nullopt;
  text.resize(static_cast<std::size_t>(size - 1));  // the terminating zero
  return text;
}

// The same in the ANSI code page, whose default character stands for what
// it lacks, as in the arguments read with it.
std::optional<std::string> UserLocaleString(LCTYPE type) {
  auto text = UserLocaleWideString(type);
  if (!text) return std::nullopt;
  return AnsiFromWide(*text).text;
}

}  // namespace

void StartApplication() {
  // A path on a drive without a medium fails like any missing file, instead
  // of asking the user to insert a disk.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

ArgumentList ProgramArguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's argv treats backslashes before quotes as escapes and
  // loses the UTF-16 text; the command line itself has neither problem.
  return ArgumentsFromCommandLine(::GetCommandLineW());
}

int CurrentYear() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return now.wYear;
}

std::unique_ptr<MessageBox> MakeSystemMessageBox(std::string_view caption) {
  return std::make_unique<Win32MessageBox>(caption);
}

LocaleSettings ReadUserLocaleSettings() {
  LocaleSettings settings;
  if (const auto format = UserLocaleString(LOCALE_SSHORTDATE)) {
    settings.date_order = DateOrderFromShortDateFormat(*format);
  }
  // A separator the system leaves empty keeps its default, as on POSIX.
  auto separator = [](LCTYPE type, std::string& into) {
    auto text = UserLocaleString(type);
    if (text && !text->empty()) into = std::move(*text);
  };
  separator(LOCALE_SDATE, settings.date_separator);
  separator(LOCALE_STIME, settings.time_separator);
  separator(LOCALE_SDECIMAL, settings.decimal_separator);
  // The markers match in any case of the ANSI code page's letters.
  if (auto text = UserLocaleWideString(LOCALE_S1159)) {
    settings.am_marker = AnsiFromWide(*text).text;
    AddMarkerLetters(*text, settings.marker_letters);
  }
  if (auto text = UserLocaleWideString(LOCALE_S2359)) {
    settings.pm_marker = AnsiFromWide(*text).text;
    AddMarkerLetters(*text, settings.marker_letters);
  }
  return settings;
}

}  // namespace reclist
