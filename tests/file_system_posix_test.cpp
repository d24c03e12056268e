#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/posix/posix_file_system.h"
#include "record_list/UnitRecordList.h"
#include "tests/temporary_folder.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

using PosixFileSystemTest = TemporaryFolderTest;

TEST_F(PosixFileSystemTest, KindTellsFilesFromOtherThings) {
  Write("file", "");
  PosixFileSystem disk;
  EXPECT_EQ(disk.Kind(dir + "/file"), PathKind::kFile);
  EXPECT_EQ(disk.Kind(dir), PathKind::kOther);
  EXPECT_EQ(disk.Kind(dir + "/missing"), PathKind::kMissing);
  EXPECT_EQ(disk.Kind(dir + "/file/below"), PathKind::kMissing);
}

TEST_F(PosixFileSystemTest, ReplaceKeepsModeAndLinksAndLeavesNoTemporaryFile) {
  Write("list", "old");
  ASSERT_EQ(::chmod((dir + "/list").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("list", (dir + "/link").c_str()), 0);
  PosixFileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(dir + "/link", content), ReadStatus::kOk);
  EXPECT_EQ(content, "old");
  ASSERT_EQ(disk.ReplaceFile(dir + "/link", "new\r\n"), WriteStatus::kOk);
  EXPECT_EQ(Read("list"), "new\r\n");
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((dir + "/list").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "list"}));
}

TEST_F(PosixFileSystemTest, MissingFileDoesNotOpen) {
  PosixFileSystem disk;
  std::string content;
  EXPECT_EQ(disk.ReadForUpdate(dir + "/missing", content),
            ReadStatus::kOpenFailed);
}

TEST_F(PosixFileSystemTest, SecondRunWaitsForTheLockAndGivesUp) {
  Write("list", "x");
  PosixFileSystem first;
  // Long enough for a few attempts, which all find the lock held; how long
  // the wait lasts is not what is tested here.
  PosixFileSystem second(std::chrono::milliseconds(20));
  std::string content;
  ASSERT_EQ(first.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(second.ReadForUpdate(dir + "/list", content),
            ReadStatus::kOpenFailed);
  // Once the first has replaced the file, the second gets the new one.
  ASSERT_EQ(first.ReplaceFile(dir + "/list", "y"), WriteStatus::kOk);
  ASSERT_EQ(second.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(content, "y");
}

// Replaces the list file just before the first attempt to lock it, as a run
// that held the lock would on finishing.
class ReplacedBeforeLocking : public FileOperations {
 public:
  explicit ReplacedBeforeLocking(std::string directory)
      : directory_(std::move(directory)) {}
  int Flock(int fd, int operation) override {
    if (!replaced_) {
      replaced_ = true;
      std::ofstream(directory_ + "/new", std::ios::binary) << "new";
      ::rename((directory_ + "/new").c_str(), (directory_ + "/list").c_str());
    }
    return FileOperations::Flock(fd, operation);
  }

 private:
  std::string directory_;
  bool replaced_ = false;
};

TEST_F(PosixFileSystemTest, FileReplacedWhileWaitingIsOpenedAgain) {
  Write("list", "old");
  ReplacedBeforeLocking ops(dir);
  PosixFileSystem disk(std::chrono::seconds(5), ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(content, "new");
  // And the lock it holds is the one on the file now at the path.
  PosixFileSystem other(std::chrono::milliseconds(0));
  EXPECT_EQ(other.ReadForUpdate(dir + "/list", content),
            ReadStatus::kOpenFailed);
}

TEST_F(PosixFileSystemTest, ListRoundTripsThroughARealFile) {
  Write("list",
        "\"b\",\"k\",\"23.12.2005 20:00:00\",\"23.12.2005 21:00:00\"\n"
        "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\n");
  PosixFileSystem disk;
  FakeMessageBox box;
  {
    TRecordList list(dir + "/list",
                     Services{&disk, &box, GermanSettings(), 2005});
    ASSERT_EQ(list.LoadFromFile(), LoadResult::kComplete);
    list.SaveToFile();
  }
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(Read("list"),
            "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\r\n"
            "\"b\",\"k\",\"23.12.2005 20:00:00\",\"23.12.2005 21:00:00\"\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

TEST_F(PosixFileSystemTest, UnwritableFileIsLeftAlone) {
  if (::geteuid() == 0) {
    // A run that was meant to drop root fails rather than skip, so that
    // this test cannot go missing unnoticed (scripts/test-linux).
    if (std::getenv("RECLIST_TEST_UNPRIVILEGED") != nullptr) {
      FAIL() << "RECLIST_TEST_UNPRIVILEGED is set, but this runs as root";
    }
    GTEST_SKIP() << "root may write any file";
  }
  Write("list", "old");
  ASSERT_EQ(::chmod((dir + "/list").c_str(), 0444), 0);
  PosixFileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(dir + "/list", "new"), WriteStatus::kCreateFailed);
  EXPECT_EQ(Read("list"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

TEST(TemporaryNameTest, OnlyTheToolsOwnNamesForTheFileAreRecognised) {
  EXPECT_EQ(TemporaryNamePattern("list.txt"), ".list.txt.reclist-XXXXXX");
  struct Case {
    const char* name;
    bool recognised;
  } cases[] = {
      {".list.txt.reclist-Ab3dE9", true},
      {".list.txt.reclist-XXXXXX", true},
      {".list.txt.reclist-Ab3dE", false},
      {".list.txt.reclist-Ab3dE90", false},
      {".list.txt.reclist-Ab3-E9", false},
      {"list.txt.reclist-Ab3dE9", false},
      {"..list.txt.reclist-Ab3dE9", false},
      {".list.txt.reclist.Ab3dE9", false},
      {".other.txt.reclist-Ab3dE9", false},
      {".list.txt.reclist-Ab3dE9.reclist-Ab3dE9", false},
      {".list.reclist-Ab3dE9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTemporaryNameFor(c.name, "list.txt"), c.recognised) << c.name;
  }
}

TEST_F(PosixFileSystemTest, HolderOfTheLockClearsOnlyItsOwnLeftovers) {
  Write("list.txt", "x");
  Write(".list.txt.reclist-Ab3dE9", "killed while saving");
  Write(".list.txt.reclist-zz0099", "");
  // Not this list's, or not a plain file of this user: kept.
  Write(".other.txt.reclist-Ab3dE9", "another list's");
  Write("list.txt.reclist-Ab3dE9", "");
  ASSERT_EQ(::mkdir((dir + "/.list.txt.reclist-Dir000").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("list.txt", (dir + "/.list.txt.reclist-Link00").c_str()),
            0);
  std::vector<std::string> kept = {
      ".list.txt.reclist-Dir000", ".list.txt.reclist-Link00",
      ".other.txt.reclist-Ab3dE9", "list.txt", "list.txt.reclist-Ab3dE9"};
  if (::geteuid() == 0) {
    Write(".list.txt.reclist-Other0", "another user's");
    ASSERT_EQ(
        ::chown((dir + "/.list.txt.reclist-Other0").c_str(), 65534, 65534), 0);
    kept.push_back(".list.txt.reclist-Other0");
  }

  // While another run holds the lock, its temporary file is left alone.
  PosixFileSystem holder;
  PosixFileSystem waiting(std::chrono::milliseconds(10));
  std::string content;
  ASSERT_EQ(holder.ReadForUpdate(dir + "/list.txt", content), ReadStatus::kOk);
  Write(".list.txt.reclist-Saving", "being written");
  EXPECT_EQ(waiting.ReadForUpdate(dir + "/list.txt", content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(Read(".list.txt.reclist-Saving"), "being written");
  ASSERT_EQ(holder.ReplaceFile(dir + "/list.txt", "y"), WriteStatus::kOk);

  // Through a link, the leftovers beside the file it points to are found;
  // its lock file stands beside the list while the run holds it.
  ASSERT_EQ(::symlink("list.txt", (dir + "/link").c_str()), 0);
  kept.push_back("link");
  kept.push_back(".list.txt.reclist-lock");
  std::sort(kept.begin(), kept.end());
  PosixFileSystem next;
  ASSERT_EQ(next.ReadForUpdate(dir + "/link", content), ReadStatus::kOk);
  EXPECT_EQ(content, "y");
  EXPECT_EQ(Entries(), kept);
  ::rmdir((dir + "/.list.txt.reclist-Dir000").c_str());
}

}  // namespace
}  // namespace reclist
