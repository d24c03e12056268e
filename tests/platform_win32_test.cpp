#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/date_time_text.h"
#include "platform/locale_settings.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_text.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

TEST(Win32TextTest, ConvertsBetweenUtf16Utf8AndTheAnsiCodePage) {
  ASSERT_EQ(::GetACP(), 1252u) << "the tests run under code page 1252";
  const std::wstring mixed = L"M\u00fcller \u4e2d\u00df";
  EXPECT_EQ(AnsiFromWide(mixed).text, "M\xfcller ?\xdf");
  EXPECT_EQ(AnsiFromWide(mixed).fit, TextFit::kReplaced);
  // the euro sign is 0x80 in 1252
  EXPECT_EQ(AnsiFromWide(L"\u20ac").text, "\x80");
  EXPECT_EQ(AnsiFromWide(L"\u20ac").fit, TextFit::kExact);
  EXPECT_EQ(Utf8FromWide(mixed), "M\xc3\xbcller \xe4\xb8\xad\xc3\x9f");
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(mixed)), mixed);
  // Beyond the basic plane: a surrogate pair in UTF-16, four bytes in UTF-8.
  EXPECT_EQ(Utf8FromWide(L"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(WideFromUtf8(""), L"");
  EXPECT_EQ(AnsiFromWide(L"").text, "");
  EXPECT_EQ(AnsiFromWide(L"").fit, TextFit::kExact);
}

TEST(Win32TextTest, ArgumentsComeFromTheCommandLineAsPathAndAsText) {
  struct Case {
    std::wstring line;
    std::vector<Argument> arguments;
  } cases[] = {
      // The program name is left out, even when quoted with spaces in it.
      {L"\"C:\\Program Files\\reclist.exe\" a", {{"a", "a"}}},
      {L"reclist.exe", {}},
      {L"", {}},
      // A backslash before a quote is an ordinary character.
      {L"p \"C:\\dir\\\" ADD", {{"C:\\dir\\", "C:\\dir\\"}, {"ADD", "ADD"}}},
      // A path keeps every character in UTF-8; text falls back to the code
      // page, and says so.
      {L"p \"C:\\\u0394\u4e2d\\l.txt\" M\u00fcller",
       {{"C:\\\xce\x94\xe4\xb8\xad\\l.txt", "C:\\??\\l.txt",
         TextFit::kReplaced},
        {"M\xc3\xbcller", "M\xfcller"}}},
  };
  for (const auto& c : cases) {
    const ArgumentList got = ArgumentsFromCommandLine(c.line);
    ASSERT_EQ(got.size(), c.arguments.size()) << Utf8FromWide(c.line);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].as_path, c.arguments[i].as_path) << Utf8FromWide(c.line);
      EXPECT_EQ(got[i].as_text, c.arguments[i].as_text) << Utf8FromWide(c.line);
      EXPECT_EQ(got[i].text_fit, c.arguments[i].text_fit)
          << Utf8FromWide(c.line);
    }
  }
}

// A text is held in a code page only as it stands: no best fit, and no
// default character without saying so.
TEST(Win32TextTest, TextsInACodePageSayWhetherTheyAreWhole) {
  const struct {
    unsigned code_page;
    std::wstring text;
    std::string want;  // not checked when empty
    TextFit fit;
  } cases[] = {
      {1252, L"\u0416\u0443\u043a", "???", TextFit::kReplaced},  // Жук
      {1252, L"\u20ac\u00fc", "\x80\xfc", TextFit::kExact},
      {1252, L"\u0100", "?", TextFit::kReplaced},  // best fit would give A
      {1252, L"a\xd800", "a?", TextFit::kReplaced},
      {1253, L"\u03bc\u039c", "\xec\xcc", TextFit::kExact},
      {CP_UTF8, L"\u0416", "\xd0\x96", TextFit::kExact},
      {CP_UTF8, L"\U0001F600", "\xf0\x9f\x98\x80", TextFit::kExact},
      {CP_UTF8, L"a\xd800z", "", TextFit::kReplaced},  // a lone surrogate
      {CP_UTF8, L"a\xdc00", "", TextFit::kReplaced},
  };
  for (const auto& c : cases) {
    const CodePageText got = TextInCodePage(c.code_page, c.text);
    EXPECT_EQ(got.fit, c.fit) << c.code_page << " " << Utf8FromWide(c.text);
    if (!c.want.empty()) {
      EXPECT_EQ(got.text, c.want) << c.code_page << " " << Utf8FromWide(c.text);
    }
  }
}

// The markers' letters in every case the ANSI code page holds (1252 here),
// so that a marker reads in either case.
TEST(Win32TextTest, MarkerLettersHaveTheirCasesInTheCodePage) {
  std::vector<MarkerLetter> letters;
  AddMarkerLetters(L"v\u00e4", letters);
  AddMarkerLetters(L"n\u00e4\u4e2d\u03bc", letters);  // 中 and μ: not in 1252
  ASSERT_EQ(letters.size(), 3u);
  EXPECT_EQ(letters[0].letter, "v");
  EXPECT_EQ(letters[0].spellings, (std::vector<std::string>{"v", "V"}));
  EXPECT_EQ(letters[1].letter, "\xe4");
  EXPECT_EQ(letters[1].spellings, (std::vector<std::string>{"\xe4", "\xc4"}));
  EXPECT_EQ(letters[2].letter, "n");
  LocaleSettings settings = GermanSettings();
  settings.am_marker = "v\xe4";
  settings.pm_marker = "n\xe4";
  settings.marker_letters = letters;
  EXPECT_EQ(ReadDateTime("8 N\xc4", settings, 2005), 20 / 24.0);
  EXPECT_EQ(ReadDateTime("8 V\xc4", settings, 2005), 8 / 24.0);
}

// Run once per locale; the test run names the locale it set up.
TEST(Win32LocaleTest, ReadsTheUserSettings) {
  const char* expected_name = std::getenv("RECLIST_TEST_LOCALE");
  if (expected_name == nullptr)
    GTEST_SKIP() << "RECLIST_TEST_LOCALE names the locale set up";
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  ASSERT_GT(::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
  ASSERT_EQ(Utf8FromWide(name), expected_name);

  struct Expected {
    DateOrder order;
    std::string date_separator, time_separator, decimal_separator;
    std::string date_time;  // 24 December 2005, 20:15, in the locale's form
  };
  const std::map<std::string, Expected> by_locale = {
      {"de-DE", {DateOrder::kDayMonthYear, ".", ":", ",", "24.12.2005 20:15"}},
      {"en-US",
       {DateOrder::kMonthDayYear, "/", ":", ".", "12/24/2005 8:15 PM"}},
  };
  const auto found = by_locale.find(expected_name);
  ASSERT_NE(found, by_locale.end()) << expected_name;
  const Expected& want = found->second;

  const LocaleSettings settings = ReadUserLocaleSettings();
  EXPECT_EQ(settings.date_order, want.order);
  EXPECT_EQ(settings.date_separator, want.date_separator);
  EXPECT_EQ(settings.time_separator, want.time_separator);
  EXPECT_EQ(settings.decimal_separator, want.decimal_separator);
  if (want.order == DateOrder::kMonthDayYear) {
    EXPECT_EQ(settings.am_marker, "AM");
    EXPECT_EQ(settings.pm_marker, "PM");
  }
  EXPECT_EQ(ReadDateTime(want.date_time, settings, 2005), 38710.0 + 20.25 / 24);
}

}  // namespace
}  // namespace reclist
