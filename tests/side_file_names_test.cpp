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

TEST(SideFileNamesTest, NoWholeNameSpellsAnotherNamesHashedStem) {
  // A 239-byte name fits whole; spelled as a longer name's cut stem, it
  // would share that name's lock file and temporary names. Names ending in
  // the mark in any case, or shorter, are hashed too.
  const std::string long_name(250, 'l');
  const std::string stem = SideFileStem<char>(long_name);
  std::string upper = stem.substr(1);
  for (char& c : upper) c = c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c;
  const std::string twins[] = {stem.substr(1), upper, "list~0123abcd",
                               "~ffffffff"};
  for (const std::string& twin : twins) {
    const std::string twin_stem = SideFileStem<char>(twin);
    EXPECT_NE(twin_stem, "." + twin) << twin;
    EXPECT_NE(twin_stem, stem) << twin;
    EXPECT_EQ(twin_stem.substr(0, 1 + std::min<std::size_t>(twin.size(), 230)),
              "." + twin.substr(0, 230))
        << twin;
    EXPECT_LE(TemporaryNamePrefix<char>(twin).size() + kTemporaryUniqueLength,
              kLongestFileName);
  }
  EXPECT_EQ(stem.substr(1).size(), 239U);
  const std::wstring wide_long(250, L'l');
  const std::wstring wide_stem = SideFileStem<wchar_t>(wide_long);
  EXPECT_NE(SideFileStem<wchar_t>(wide_stem.substr(1)), wide_stem);
  // Not the mark: kept whole.
  const std::string whole[] = {"list~0123abc", "list~0123abcg",
                               "list-0123abcd"};
  for (const std::string& name : whole) {
    EXPECT_EQ(SideFileStem<char>(name), "." + name);
  }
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
