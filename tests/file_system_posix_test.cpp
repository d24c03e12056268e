#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"

namespace reclist {
namespace {

class PosixFileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/reclist-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const auto& name : Entries()) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir;
};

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
  EXPECT_EQ(disk.ReadForUpdate(dir + "/missing", content), ReadStatus::kOpenFailed);
}

TEST_F(PosixFileSystemTest, SecondRunWaitsForTheLockAndGivesUp) {
  Write("list", "x");
  PosixFileSystem first;
  PosixFileSystem second(std::chrono::milliseconds(200));
  std::string content;
  ASSERT_EQ(first.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(second.ReadForUpdate(dir + "/list", content), ReadStatus::kOpenFailed);
  // Once the first has replaced the file, the second gets the new one.
  ASSERT_EQ(first.ReplaceFile(dir + "/list", "y"), WriteStatus::kOk);
  ASSERT_EQ(second.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(content, "y");
}

TEST_F(PosixFileSystemTest, ListRoundTripsThroughARealFile) {
  Write("list",
        "\"b\",\"k\",\"23.12.2005 20:00:00\",\"23.12.2005 21:00:00\"\n"
        "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\n");
  PosixFileSystem disk;
  FakeMessageBox box;
  LocaleSettings german;
  german.date_order = DateOrder::kDayMonthYear;
  german.date_separator = ".";
  {
    TRecordList list(dir + "/list", Services{&disk, &box, german, 2005});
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
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Write("list", "old");
  ASSERT_EQ(::chmod((dir + "/list").c_str(), 0444), 0);
  PosixFileSystem disk;
  EXPECT_EQ(disk.ReplaceFile(dir + "/list", "new"), WriteStatus::kCreateFailed);
  EXPECT_EQ(Read("list"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

}  // namespace
}  // namespace reclist
