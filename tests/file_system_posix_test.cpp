#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/posix/posix_file_system.h"
#include "platform/redo_journal.h"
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

// ---- The file replaced is the file read.

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return target;
}

// Puts a new entry in place of name at once, as rename does.
void PutLink(const std::string& dir, const std::string& name,
             const std::string& target) {
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/.new-link").c_str()), 0);
  ASSERT_EQ(::rename((dir + "/.new-link").c_str(), (dir + "/" + name).c_str()),
            0);
}

TEST_F(PosixFileSystemTest, ALinkSwappedDuringTheRunStillSavesTheFileRead) {
  Write("a.txt", "a's list");
  Write("b.txt", "b's own");
  ASSERT_EQ(::symlink("a.txt", (dir + "/l.txt").c_str()), 0);
  PosixFileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(dir + "/l.txt", content), ReadStatus::kOk);
  EXPECT_EQ(content, "a's list");
  PutLink(dir, "l.txt", "b.txt");
  ASSERT_EQ(disk.ReplaceFile(dir + "/l.txt", "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("a.txt"), "new");
  EXPECT_EQ(Read("b.txt"), "b's own");
  EXPECT_EQ(LinkTarget(dir + "/l.txt"), "b.txt");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "b.txt", "l.txt"}));
}

// Does something to the folder at the first flush of the new content: in
// the middle of the save, after the check at its start.
class ActingAtTheFirstFlush : public FileOperations {
 public:
  std::function<void()> action;
  int Fsync(int fd) override {
    if (action) {
      action();
      action = nullptr;
    }
    return FileOperations::Fsync(fd);
  }
};

TEST_F(PosixFileSystemTest, AListReplacedDuringTheRunIsLeftAlone) {
  enum class When { kBetweenReadAndSave, kWhileTheNewContentIsWritten };
  struct Case {
    const char* what;
    // What it does in the folder, and what the list's name then holds.
    std::function<void(const std::string& dir)> act;
    const char* left;
  } cases[] = {
      {"another file renamed over it",
       [](const std::string& d) {
         std::ofstream(d + "/other", std::ios::binary) << "other's";
         ASSERT_EQ(::rename((d + "/other").c_str(), (d + "/list").c_str()), 0);
       },
       "other's"},
      {"a link to another user's file",
       [](const std::string& d) { PutLink(d, "list", "victim"); }, "victim's"},
      {"removed",
       [](const std::string& d) {
         ASSERT_EQ(::unlink((d + "/list").c_str()), 0);
       },
       "<cannot open>"},
  };
  for (const When when :
       {When::kBetweenReadAndSave, When::kWhileTheNewContentIsWritten}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (when == When::kBetweenReadAndSave
                                              ? ", before the save"
                                              : ", during the save"));
      Clear();
      Write("list", "old");
      Write("victim", "victim's");
      ActingAtTheFirstFlush ops;
      PosixFileSystem disk(std::chrono::seconds(1), ops);
      std::string content;
      ASSERT_EQ(disk.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
      if (when == When::kBetweenReadAndSave) {
        c.act(dir);
      } else {
        ops.action = [&] { c.act(dir); };
      }
      EXPECT_EQ(disk.ReplaceFile(dir + "/list", "new"),
                WriteStatus::kWriteFailed);
      EXPECT_EQ(Read("list"), c.left);
      EXPECT_EQ(Read("victim"), "victim's");
      std::vector<std::string> names = Entries();
      std::erase(names, "list");
      EXPECT_EQ(names, std::vector<std::string>{"victim"});
    }
  }
}

TEST_F(PosixFileSystemTest, ReplaceMayOnlyReplaceWhatWasReadAndLocked) {
  Write("list", "old");
  Write("other", "other's");
  PosixFileSystem disk;
  EXPECT_EQ(disk.ReplaceFile(dir + "/list", "new"), WriteStatus::kCreateFailed);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(dir + "/list", content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(dir + "/other", "new"),
            WriteStatus::kCreateFailed);
  EXPECT_EQ(Read("list"), "old");
  EXPECT_EQ(Read("other"), "other's");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"list", "other"}));
}

// ---- Access rights, attributes, owner and group.

// A POSIX access control list as the system stores it in
// system.posix_acl_access: a version, then entries of a tag, permissions
// and an id, sorted by tag and id.
std::string AccessList(std::uint32_t reader) {
  std::string acl;
  const auto put32 = [&acl](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<char>(v >> (8 * i)));
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm,
                         std::uint32_t id) {
    acl.push_back(static_cast<char>(tag & 0xFF));
    acl.push_back(static_cast<char>(tag >> 8));
    acl.push_back(static_cast<char>(perm & 0xFF));
    acl.push_back(static_cast<char>(perm >> 8));
    put32(id);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put32(2);
  entry(0x01, 6, kNoId);   // the owner: rw
  entry(0x02, 4, reader);  // one more user: r
  entry(0x04, 4, kNoId);   // the group: r
  entry(0x10, 4, kNoId);   // the mask: r
  entry(0x20, 0, kNoId);   // others: nothing
  return acl;
}

std::string AttributeOf(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t got =
      ::getxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::string("<") + std::strerror(errno) + ">";
  value.resize(static_cast<std::size_t>(got));
  return value;
}

TEST_F(PosixFileSystemTest, ReplaceKeepsTheAccessListAndExtendedAttributes) {
  const std::string list = dir + "/list";
  Write("list", "old");
  ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
  const std::string note = "a note";
  if (::setxattr(list.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir
                 << " keeps no user extended attributes: "
                 << std::strerror(errno);
  }
  const std::string acl = AccessList(4321);
  if (::setxattr(list.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir
                 << " keeps no POSIX access control lists: "
                 << std::strerror(errno);
  }
  const std::string acl_before = AttributeOf(list, "system.posix_acl_access");
  const mode_t mode_before = StatOf(list).st_mode & 07777;
  // The mask gives the group class read access: the group's bits show it.
  EXPECT_EQ(mode_before, 0640u);

  PosixFileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(list, content), ReadStatus::kOk);
  ASSERT_EQ(disk.ReplaceFile(list, "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("list"), "new");
  EXPECT_EQ(AttributeOf(list, "system.posix_acl_access"), acl_before);
  EXPECT_EQ(AttributeOf(list, "user.note"), note);
  EXPECT_EQ(StatOf(list).st_mode & 07777, mode_before);
  EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

// As a user who may not give files away: handing the new file to the old
// owner fails, its group may still be set.
class OwnerNotKept : public FileOperations {
 public:
  std::vector<std::pair<uid_t, gid_t>> calls;
  int Fchown(int fd, uid_t owner, gid_t group) override {
    calls.emplace_back(owner, group);
    if (owner != static_cast<uid_t>(-1)) {
      errno = EPERM;
      return -1;
    }
    return FileOperations::Fchown(fd, owner, group);
  }
};

TEST_F(PosixFileSystemTest, WhereTheOwnerCannotBeKeptTheGroupIs) {
  const std::string list = dir + "/list";
  Write("list", "old");
  gid_t group = ::getegid();
  if (::geteuid() == 0) {
    group = 4242;
    ASSERT_EQ(::chown(list.c_str(), 4001, group), 0);
  }
  ASSERT_EQ(::chmod(list.c_str(), 0660), 0);
  OwnerNotKept ops;
  PosixFileSystem disk(std::chrono::seconds(1), ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(list, content), ReadStatus::kOk);
  ops.calls.clear();  // those of the lock file
  ASSERT_EQ(disk.ReplaceFile(list, "new"), WriteStatus::kOk);
  ASSERT_EQ(ops.calls.size(), 2u);
  EXPECT_EQ(ops.calls[1], std::make_pair(static_cast<uid_t>(-1), group));
  EXPECT_EQ(StatOf(list).st_gid, group);
  EXPECT_EQ(StatOf(list).st_mode & 07777, 0660u);
}

// ---- The update lock: only those who may write the list can take it.

TEST_F(PosixFileSystemTest, AReadersLocksOnTheListHoldNoRunBack) {
  const std::string list = dir + "/list";
  Write("list", "old");
  const int shared = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  const int ranged = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(shared, 0);
  ASSERT_GE(ranged, 0);
  ASSERT_EQ(::flock(shared, LOCK_SH | LOCK_NB), 0);
  struct flock read_lock {};
  read_lock.l_type = F_RDLCK;
  read_lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(ranged, F_OFD_SETLK, &read_lock), 0);

  PosixFileSystem run(std::chrono::milliseconds(0));
  std::string content;
  EXPECT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
  EXPECT_EQ(run.ReplaceFile(list, "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("list"), "new");
  ::close(shared);
  ::close(ranged);
}

TEST_F(PosixFileSystemTest, OnlyTheListsWritersMayOpenItsLockFile) {
  const std::string list = dir + "/list";
  const std::string lock = dir + "/.list.reclist-lock";
  struct Case {
    mode_t list;
    mode_t lock;
  } cases[] = {
      {0644, 0600}, {0640, 0600}, {0600, 0600}, {0664, 0660},
      {0666, 0666}, {0604, 0600}, {0620, 0660}, {0444, 0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Clear();
    Write("list", "old");
    ASSERT_EQ(::chmod(list.c_str(), c.list), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(list.c_str(), 4001, 4242), 0);
    }
    const struct stat owner = StatOf(list);
    {
      PosixFileSystem run;
      std::string content;
      ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
      const struct stat st = StatOf(lock);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, c.lock);
      EXPECT_EQ(st.st_uid, owner.st_uid);
      EXPECT_EQ(st.st_gid, owner.st_gid);
    }
    // Gone with the run.
    EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
  }
}

TEST_F(PosixFileSystemTest, AStaleLockFileTheListNoLongerAllowsIsMadeAnew) {
  // A run killed while it held the lock left its lock file, 0660; then the
  // list became writable for its owner only.
  const std::string list = dir + "/list";
  const std::string lock = dir + "/.list.reclist-lock";
  Write("list", "old");
  Write(".list.reclist-lock", "");
  ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
  ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
  const ino_t stale = StatOf(lock).st_ino;

  // Held by a run, it is waited for and not removed.
  {
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    PosixFileSystem run(std::chrono::milliseconds(0));
    std::string content;
    EXPECT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOpenFailed);
    EXPECT_EQ(StatOf(lock).st_ino, stale);
    ::close(held);
  }

  // A reader's read lock on the list does not hold the next run back: it
  // takes a new lock file rather than a write lock on the list.
  const int reader = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct flock read_lock {};
  read_lock.l_type = F_RDLCK;
  read_lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &read_lock), 0);
  {
    PosixFileSystem run(std::chrono::milliseconds(0));
    std::string content;
    ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
    // Made anew (the file system may give it the same inode number).
    EXPECT_EQ(StatOf(lock).st_mode & 07777, 0600U);
    EXPECT_EQ(run.ReplaceFile(list, "new"), WriteStatus::kOk);
  }
  ::close(reader);
  EXPECT_EQ(Read("list"), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

// The bytes a redo file names a list by: its device and inode.
std::string IdentityOf(const struct stat& st) {
  std::string identity;
  for (const std::uint64_t number : {static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino)}) {
    for (int i = 0; i < 8; ++i) {
      identity.push_back(static_cast<char>((number >> (8 * i)) & 0xFFU));
    }
  }
  return identity;
}

TEST_F(PosixFileSystemTest,
       ARedoFileIsFinishedOnlyWholeForThisListAndByAWriter) {
  const std::string list = dir + "/list";
  const std::string redo_name = ".list.reclist-redo";
  struct Case {
    const char* what;
    // The redo file's bytes, given the list's identity.
    std::function<std::string(const std::string&)> bytes;
    uid_t owner;  // -1: this user
    const char* read;
    bool stays;
  } cases[] = {
      {"whole, for this list",
       [](const std::string& id) { return EncodeRedo(id, "redone"); },
       static_cast<uid_t>(-1), "redone", false},
      {"cut short",
       [](const std::string& id) {
         const std::string whole = EncodeRedo(id, "redone");
         return whole.substr(0, whole.size() - 1);
       },
       static_cast<uid_t>(-1), "old", false},
      {"for another file",
       [](const std::string& id) {
         std::string other = id;
         other.back() = static_cast<char>(other.back() ^ 1);
         return EncodeRedo(other, "redone");
       },
       static_cast<uid_t>(-1), "old", false},
      // Planted by a user who may not write the list: not followed, and
      // not removed.
      {"whole, from a user who may not write the list",
       [](const std::string& id) { return EncodeRedo(id, "planted"); }, 4009,
       "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != static_cast<uid_t>(-1) && ::geteuid() != 0) continue;
    Clear();
    Write("list", "old");
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    Write(redo_name, c.bytes(IdentityOf(StatOf(list))));
    if (c.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown((dir + "/" + redo_name).c_str(), c.owner, c.owner), 0);
    }
    {
      PosixFileSystem run(std::chrono::milliseconds(0), SystemFileOperations(),
                          std::string());
      std::string content;
      ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
      EXPECT_EQ(content, c.read);
    }
    EXPECT_EQ(Read("list"), c.read);
    EXPECT_EQ(Entries(), c.stays ? (std::vector<std::string>{redo_name, "list"})
                                 : std::vector<std::string>{"list"});
  }
}

// Whether the user uid, in the groups given, may open path for writing:
// tried in a child process that takes on that user.
bool UserMayOpenForWriting(const std::string& path, uid_t uid,
                           const std::vector<gid_t>& groups) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(groups[0], groups[0], groups[0]) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(2);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child ||
      !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    ADD_FAILURE() << "could not try as user " << uid;
    return false;
  }
  return WEXITSTATUS(status) == 0;
}

TEST_F(PosixFileSystemTest,
       TheLockFileOfAListWithAnAccessListOpensOnlyForItsWriters) {
  if (::geteuid() != 0) {
    if (std::getenv("RECLIST_TEST_UNPRIVILEGED") == nullptr) {
      GTEST_SKIP() << "only root can try the lock file as other users";
    }
    GTEST_SKIP() << "needs root to act as other users";
  }
  // 4001:team, user::rw- user:4003:rw- group::r-- mask::rw- other::---:
  // the team may only read it, but the mask shows in the group's bits.
  const std::string list = dir + "/list";
  const std::string lock = dir + "/.list.reclist-lock";
  Write("list", "old");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(list.c_str(), 4001, 4242), 0);
  std::string acl = AccessList(4003);
  acl[4 + 8 + 2] = 6;   // user:4003:rw-
  acl[4 + 24 + 2] = 6;  // mask::rw-
  if (::setxattr(list.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of " << dir
                 << " keeps no POSIX access control lists";
  }
  ASSERT_EQ(StatOf(list).st_mode & 07777, 0660U);
  PosixFileSystem run(std::chrono::milliseconds(0));
  std::string content;
  ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
  EXPECT_TRUE(UserMayOpenForWriting(lock, 4001, {4001}));
  EXPECT_TRUE(UserMayOpenForWriting(lock, 4003, {4003, 4242}));
  // A team member who may only read the list.
  EXPECT_FALSE(UserMayOpenForWriting(lock, 4005, {4005, 4242}));
  EXPECT_FALSE(UserMayOpenForWriting(lock, 4006, {4006}));
  // And the list itself, as the kernel sees it, for comparison.
  EXPECT_TRUE(UserMayOpenForWriting(list, 4003, {4003, 4242}));
  EXPECT_FALSE(UserMayOpenForWriting(list, 4005, {4005, 4242}));
}

// A folder that takes no new file: neither a lock file nor a temporary one
// (the names that start with a dot); the user's state folder still does.
class FolderTakesNoNewFile : public FileOperations {
 public:
  bool lock_file = false;  // the lock file cannot even be opened
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    if (((flags & O_CREAT) != 0 && name[0] == '.') ||
        (lock_file && std::string_view(name).ends_with(".reclist-lock"))) {
      errno = EACCES;
      return -1;
    }
    return FileOperations::OpenAt(folder, name, flags, mode);
  }
  int MakeTemporaryAt(int folder, std::string& pattern) override {
    if (pattern[0] == '.') {
      errno = EACCES;
      return -1;
    }
    return FileOperations::MakeTemporaryAt(folder, pattern);
  }
};

// A state folder of the test's own, beside its folder, removed with it.
class StateFolder {
 public:
  explicit StateFolder(const std::string& dir) : path(dir + "-state") {}
  ~StateFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  // The files in it.
  [[nodiscard]] std::vector<std::string> Entries() const {
    return DirectoryEntries(path);
  }
  const std::string path;
};

TEST_F(PosixFileSystemTest, RunsWithAndWithoutTheLockFileKeepEachOtherOut) {
  const std::string list = dir + "/list";
  Write("list", "old");
  FolderTakesNoNewFile no_lock_file;
  no_lock_file.lock_file = true;
  std::string content;
  for (const bool lock_file_first : {true, false}) {
    SCOPED_TRACE(lock_file_first ? "the lock file's run first"
                                 : "the list's lock first");
    PosixFileSystem with(std::chrono::milliseconds(0));
    PosixFileSystem without(std::chrono::milliseconds(0), no_lock_file);
    PosixFileSystem& first = lock_file_first ? with : without;
    PosixFileSystem& second = lock_file_first ? without : with;
    ASSERT_EQ(first.ReadForUpdate(list, content), ReadStatus::kOk);
    EXPECT_EQ(second.ReadForUpdate(list, content), ReadStatus::kOpenFailed);
    first.ReleaseUpdateLock();
    EXPECT_EQ(second.ReadForUpdate(list, content), ReadStatus::kOk);
  }
}

TEST_F(PosixFileSystemTest, WhatElseStandsAtTheLockFilesNameIsLeftAlone) {
  const std::string list = dir + "/list";
  const std::string lock_name = ".list.reclist-lock";
  const std::string lock = dir + "/" + lock_name;
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file",
       [&] { ASSERT_EQ(::symlink("victim", lock.c_str()), 0); }},
      {"a link to nothing",
       [&] { ASSERT_EQ(::symlink("missing", lock.c_str()), 0); }},
      {"a folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a file that others may read, not empty",
       [&] {
         Write(lock_name, "x");
         ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
       }},
      {"a hard link to another file",
       [&] { ASSERT_EQ(::link((dir + "/victim").c_str(), lock.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Write("list", "old");
    Write("victim", "victim's");
    ASSERT_EQ(::chmod((dir + "/victim").c_str(), 0600), 0);
    c.plant();
    const struct stat planted = StatOf(lock);
    {
      PosixFileSystem run(std::chrono::milliseconds(0));
      PosixFileSystem other(std::chrono::milliseconds(0));
      std::string content;
      ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
      // The run holds the list itself instead.
      EXPECT_EQ(other.ReadForUpdate(list, content), ReadStatus::kOpenFailed);
      EXPECT_EQ(run.ReplaceFile(list, "new"), WriteStatus::kOk);
    }
    EXPECT_EQ(Read("list"), "new");
    EXPECT_EQ(Read("victim"), "victim's");
    const struct stat after = StatOf(lock);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{lock_name, "list", "victim"}));
    ::rmdir(lock.c_str());
  }
}

// ---- Long names.

TEST_F(PosixFileSystemTest, ListsWithTheLongestNamesAreSavedAndCleared) {
  for (const std::size_t length : {240u, 244u, 255u}) {
    SCOPED_TRACE(length);
    Clear();
    const std::string name(length, 'n');
    const std::string list = dir + "/" + name;
    Write(name, "old");
    std::string leftover = TemporaryNamePattern(name);
    leftover.replace(leftover.size() - 6, 6, "Ab3dE9");
    ASSERT_LE(leftover.size(), 255u);
    Write(leftover, "killed while saving");
    PosixFileSystem disk;
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(list, content), ReadStatus::kOk);
    EXPECT_EQ(content, "old");
    ASSERT_EQ(disk.ReplaceFile(list, "new"), WriteStatus::kOk);
    EXPECT_EQ(Read(name), "new");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
  }
}

// ---- A folder that takes no new file.

TEST_F(PosixFileSystemTest,
       AListInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
  const std::string list = dir + "/list";
  struct Case {
    const char* what;
    bool lock_file;  // a lock file stands there already, from earlier runs
    const char* content;
  } cases[] = {
      {"longer, locked through the list", false, "the new content, longer"},
      {"shorter, locked through the list", false, "new"},
      {"longer, through a lock file left there", true, "the new, longer one"},
      {"shorter, through a lock file left there", true, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Write("list", "the old content");
    ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
    if (c.lock_file) {
      Write(".list.reclist-lock", "");
      ASSERT_EQ(::chmod((dir + "/.list.reclist-lock").c_str(), 0600), 0);
    }
    const ino_t inode = StatOf(list).st_ino;
    FolderTakesNoNewFile ops;
    const StateFolder state(dir);
    {
      PosixFileSystem run(std::chrono::milliseconds(0), ops, state.path);
      PosixFileSystem other(std::chrono::milliseconds(0));
      std::string content;
      ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
      EXPECT_EQ(other.ReadForUpdate(list, content), ReadStatus::kOpenFailed);
      ASSERT_EQ(run.ReplaceFile(list, c.content), WriteStatus::kOk);
    }
    EXPECT_EQ(Read("list"), c.content);
    EXPECT_EQ(StatOf(list).st_ino, inode);
    EXPECT_EQ(StatOf(list).st_mode & 07777, 0640u);
    // A lock file this run could not remove stays for one that can.
    std::vector<std::string> names = Entries();
    std::erase(names, ".list.reclist-lock");
    EXPECT_EQ(names, std::vector<std::string>{"list"});
    // The redo file went to the state folder, and is gone once done.
    EXPECT_EQ(state.Entries(), std::vector<std::string>{});
  }
}

// The disk has no room for more, or the file system cannot reserve any.
class NoRoomToReserve : public FolderTakesNoNewFile {
 public:
  int error = ENOSPC;
  int Reserve(int, off_t) override {
    errno = error;
    return -1;
  }
};

TEST_F(PosixFileSystemTest, AnInPlaceSaveWithoutRoomLeavesTheOldContent) {
  const std::string list = dir + "/list";
  for (const int error : {ENOSPC, EDQUOT, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    Clear();
    Write("list", "old");
    NoRoomToReserve ops;
    ops.error = error;
    const StateFolder state(dir);
    PosixFileSystem run(std::chrono::milliseconds(0), ops, state.path);
    std::string content;
    ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
    // Where the file system cannot reserve room, the save goes on.
    const bool saved = error == EOPNOTSUPP;
    EXPECT_EQ(run.ReplaceFile(list, "the new, longer content"),
              saved ? WriteStatus::kOk : WriteStatus::kWriteFailed);
    EXPECT_EQ(Read("list"), saved ? "the new, longer content" : "old");
    // A shorter content needs no more room.
    ASSERT_EQ(run.ReadForUpdate(list, content), ReadStatus::kOk);
    EXPECT_EQ(run.ReplaceFile(list, "n"), WriteStatus::kOk);
    EXPECT_EQ(Read("list"), "n");
  }
}

}  // namespace
}  // namespace reclist
