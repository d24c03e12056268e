// The POSIX message box, arguments, clock and locale settings.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/locale_settings.h"
#include "platform/message_box.h"
#include "platform/posix/posix_locale.h"

namespace reclist {

namespace {

// One line "CAPTION: TEXT" on standard error.
class StderrMessageBox : public MessageBox {
 public:
  explicit StderrMessageBox(std::string_view caption) : caption_(caption) {}
  // Builds caption, ": ", text and newline into one string so the line goes out through a single
  // fwrite, then flushes stderr so the message shows even if the process ends right after.
  void ShowError(std::string_view text) override {
    std::string line(caption_);
    line.append(": ");
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::string caption_;
};

}  // namespace

// setlocale(LC_ALL, "") takes the locale from the environment; it has to run before
// ReadUserLocaleSettings, because nl_langinfo answers for the current locale, and before the
// day-half markers' case folding reads LC_CTYPE.
void StartApplication() { std::setlocale(LC_ALL, ""); }

ArgumentList ProgramArguments(int argc, char** argv) {
  ArgumentList arguments;
  // Starts at 1 to skip the program name, and puts argv[i] into both fields of each entry.
  for (int i = 1; i < argc; ++i) arguments.push_back({argv[i], argv[i]});
  return arguments;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts years from 1900, so a tm_year of 100 gives 2000.
  return local.tm_year + 1900;
}

std::unique_ptr<MessageBox> MakeSystemMessageBox(std::string_view caption) {
  return std::make_unique<StderrMessageBox>(caption);
}

LocaleSettings ReadUserLocaleSettings() {
  return LocaleSettingsFromLanginfo(
      nl_langinfo(D_FMT), nl_langinfo(T_FMT), nl_langinfo(T_FMT_AMPM),
      nl_langinfo(RADIXCHAR), nl_langinfo(AM_STR), nl_langinfo(PM_STR));
}

}  // namespace reclist
