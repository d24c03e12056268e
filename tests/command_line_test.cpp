#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reclist {
namespace {

TEST(CommandLineTest, SplitsLikeTheWindowsProgramsItServes) {
  using Items = std::vector<std::string>;
  struct Case {
    std::string line;
    Items items;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\p.exe\" \"C:\\my dir\\list.txt\" ADD",
       {"C:\\Program Files\\p.exe", "C:\\my dir\\list.txt", "ADD"}},
      {"p \"C:\\dir\\\" x", {"p", "C:\\dir\\", "x"}},  // no backslash escapes
      {"p ab\"c d\"e\"f\"", {"p", "abc def"}},         // touching stretches
      {"p \"\"x \"\" y", {"p", "x", "y"}},  // "" where an argument begins
      {"p a\"\"b", {"p", "ab"}},
      {"p\ta\x01"
       "b\x1f"
       "c",
       {"p", "a", "b", "c"}},  // codes 1 to 32 separate
      {"p \"24.12.2005 20:15", {"p", "24.12.2005 20:15"}},  // unclosed quote
      {"p a \"", {"p", "a"}},
      {"p \"\"\"", {"p"}},
      {"", {""}},
      {"   ", {""}},
      {std::string("p a\0b", 5), {"p", "a"}},
      {"p M\xc3\xbcller \xe4",
       {"p", "M\xc3\xbcller", "\xe4"}},  // bytes above 127 are text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(std::string_view(c.line)), c.items)
        << testing::PrintToString(c.line);
  }
  // The same rules hold for UTF-16 text, characters beyond ASCII included.
  EXPECT_EQ(SplitCommandLine(std::u16string_view(u"p \"M\u00fcller \u4e2d\"")),
            (std::vector<std::u16string>{u"p", u"M\u00fcller \u4e2d"}));
}

}  // namespace
}  // namespace reclist
