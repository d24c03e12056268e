// The names of the files a run keeps beside the list: unchanged for names
// that leave room, cut to fit for long ones, never split inside a character,
// and different for long names that begin alike.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/file_system_common.h"

namespace reclist {
namespace {

TEST(SideFileNamesTest, ShortNamesKeepTheirWholeName) {
  EXPECT_EQ(TemporaryNamePrefix<char>("list.txt"), ".list.txt.reclist-");
  EXPECT_EQ(LockFileNameFor<char>("list.txt"), ".list.txt.reclist-lock");
  EXPECT_EQ(LockFileNameFor<wchar_t>(L"list.txt"), L".list.txt.reclist-lock");
  // The longest name that still fits whole with a temporary file's suffix.
  const std::string longest(kLongestFileName - kLongestSideSuffix - 1, 'a');
  EXPECT_EQ(SideFileStem<char>(longest), "." + longest);
}

TEST(SideFileNamesTest, EveryNameThatFitsGetsSideNamesThatFit) {
  for (std::size_t length = 1; length <= kLongestFileName; ++length) {
    const std::string name(length, 'n');
    const std::string temporary = TemporaryNamePrefix<char>(name) +
                                  std::string(kTemporaryUniqueLength, 'X');
    EXPECT_LE(temporary.size(), kLongestFileName) << length;
    EXPECT_LE(LockFileNameFor<char>(name).size(), kLongestFileName) << length;
    const std::wstring wide(length, L'n');
    EXPECT_LE(
        TemporaryNamePrefix<wchar_t>(wide).size() + kTemporaryUniqueLength,
        kLongestFileName)
        << length;
  }
}

TEST(SideFileNamesTest, LongNamesThatBeginAlikeGetTheirOwn) {
  const std::string common(250, 'c');
  EXPECT_NE(SideFileStem<char>(common + "1"), SideFileStem<char>(common + "2"));
  EXPECT_EQ(SideFileStem<char>(common + "1"), SideFileStem<char>(common + "1"));
  EXPECT_NE(SideFileStem<char>(common + "1").find('~'), std::string::npos);
}

TEST(SideFileNamesTest, CutsFallBetweenCharacters) {
  // Two-byte UTF-8 letters ("ü") and UTF-16 surrogate pairs at every offset
  // around the cut.
  for (std::size_t pad = 0; pad < 4; ++pad) {
    std::string name(pad, 'a');
    while (name.size() < 254) name += "\xC3\xBC";
    const std::string stem = SideFileStem<char>(name);
    const std::size_t tilde = stem.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(stem[tilde - 1]), 0xC3U) << pad;

    std::wstring wide(pad, L'a');
    while (wide.size() < 254) wide += L"\xD83D\xDE00";
    const std::wstring wide_stem = SideFileStem<wchar_t>(wide);
    const std::size_t wide_tilde = wide_stem.rfind(L'~');
    ASSERT_NE(wide_tilde, std::wstring::npos);
    EXPECT_NE(wide_stem[wide_tilde - 1], L'\xD83D') << pad;
  }
}

}  // namespace
}  // namespace reclist
