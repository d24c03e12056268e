// The redo file: what is written is read back whole, and nothing less than
// the whole file written for this very list is ever read as one.
#include "platform/redo_journal.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

namespace reclist {
namespace {

const std::string kIdentity("\x01\x00\x00\x00\x00\x00\x00\x00\x2a\x00", 10);
const std::string kContent =
    "\"a\",\"b\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"RCLDONE\n\",\"RCLREDO1\",\"01.01.2001 00:00:00\",\"x\"\r\n";

TEST(RedoJournalTest, WhatIsWrittenReadsBackForItsOwnList) {
  const std::string contents[] = {"", std::string(1, '\0'), kContent,
                                  std::string(100'003, 'z')};
  for (const std::string& content : contents) {
    const std::string file = EncodeRedo(kIdentity, content);
    EXPECT_EQ(RedoFileSize(kIdentity.size(), content.size()), file.size());
    EXPECT_EQ(RedoHeader(kIdentity, content) + content +
                  RedoTrailer(RedoHeader(kIdentity, content), content),
              file);
    const DecodedRedo decoded = DecodeRedo(file, kIdentity);
    EXPECT_EQ(decoded.check, RedoCheck::kWhole);
    EXPECT_EQ(decoded.content, content);
  }
  const DecodedRedo empty_identity = DecodeRedo(EncodeRedo("", "x"), "");
  EXPECT_EQ(empty_identity.check, RedoCheck::kWhole);
  EXPECT_EQ(empty_identity.content, "x");
}

TEST(RedoJournalTest, AnotherListsRedoFileIsForeign) {
  const std::string file = EncodeRedo(kIdentity, kContent);
  std::string other = kIdentity;
  other.back() = '\x2b';
  const std::string others[] = {other, kIdentity + '\0', kIdentity.substr(0, 9),
                                ""};
  for (const std::string& identity : others) {
    const DecodedRedo decoded = DecodeRedo(file, identity);
    EXPECT_EQ(decoded.check, RedoCheck::kForeign);
    EXPECT_TRUE(decoded.content.empty());
  }
}

TEST(RedoJournalTest, AFileCutShortAtAnyByteIsBroken) {
  const std::string file = EncodeRedo(kIdentity, kContent);
  for (std::size_t length = 0; length < file.size(); ++length) {
    EXPECT_EQ(DecodeRedo(file.substr(0, length), kIdentity).check,
              RedoCheck::kBroken)
        << length;
  }
}

TEST(RedoJournalTest, AnyByteChangedOrAddedBreaksIt) {
  const std::string file = EncodeRedo(kIdentity, kContent);
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const unsigned char flip : {0x01U, 0x80U, 0xFFU}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      EXPECT_EQ(DecodeRedo(changed, kIdentity).check, RedoCheck::kBroken)
          << at << " " << unsigned{flip};
    }
  }
  EXPECT_EQ(DecodeRedo(file + '\0', kIdentity).check, RedoCheck::kBroken);
  EXPECT_EQ(DecodeRedo(file + file, kIdentity).check, RedoCheck::kBroken);
}

TEST(RedoJournalTest, ABlockLeftZeroByACrashBreaksIt) {
  // What a file system may show of a file whose size reached the disk
  // before its data did: zeros in place of a block, here and there.
  const std::string content(64 * 1024, 'q');
  const std::string file = EncodeRedo(kIdentity, content);
  for (std::size_t at = 0; at + 4096 <= file.size(); at += 4096) {
    std::string zeroed = file;
    zeroed.replace(at, 4096, 4096, '\0');
    EXPECT_EQ(DecodeRedo(zeroed, kIdentity).check, RedoCheck::kBroken) << at;
  }
  EXPECT_EQ(DecodeRedo(std::string(file.size(), '\0'), kIdentity).check,
            RedoCheck::kBroken);
}

TEST(RedoJournalTest, LengthsThatDoNotAddUpAreBroken) {
  // The content length told one too many or too few, with the trailer
  // made to match the changed header.
  for (const int change : {-1, 1}) {
    std::string header = RedoHeader(kIdentity, kContent);
    header[12] = static_cast<char>(header[12] + change);
    const std::string file = header + kContent + RedoTrailer(header, kContent);
    EXPECT_EQ(DecodeRedo(file, kIdentity).check, RedoCheck::kBroken) << change;
  }
}

TEST(RedoJournalTest, AnIdentityTooLongIsRefused) {
  const std::string longest(kLongestRedoIdentity, 'i');
  EXPECT_EQ(DecodeRedo(EncodeRedo(longest, "c"), longest).check,
            RedoCheck::kWhole);
  EXPECT_THROW((void)EncodeRedo(longest + 'i', "c"), std::bad_alloc);
}

}  // namespace
}  // namespace reclist
