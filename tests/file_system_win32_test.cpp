#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/file_system_common.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_text.h"
#include "record_list/UnitRecordList.h"
#include "tests/scripted_win32_operations.h"
#include "tests/temporary_folder.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

using std::chrono::milliseconds;

constexpr Win32Waits kShortWaits{milliseconds(200), milliseconds(200)};

class Win32FileSystemTest : public TemporaryFolderTest {
 protected:
  std::wstring WidePath(std::string_view name) const {
    return WideFromUtf8(Path(name));
  }

  // Another program's handle on a file.
  HANDLE Hold(std::string_view name, DWORD access, DWORD share) {
    return ::CreateFileW(WidePath(name).c_str(), access, share, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }
};

using Names = std::vector<std::string>;

TEST_F(Win32FileSystemTest, KindTellsFilesFromOtherThings) {
  Write("file", "");
  Write("hidden", "");
  ASSERT_TRUE(
      ::SetFileAttributesW(WidePath("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Win32FileSystem disk;
  EXPECT_EQ(disk.Kind(Path("file")), PathKind::kFile);
  EXPECT_EQ(disk.Kind(Path("hidden")), PathKind::kFile);
  EXPECT_EQ(disk.Kind(dir), PathKind::kOther);
  EXPECT_EQ(disk.Kind(Path("missing")), PathKind::kMissing);
  EXPECT_EQ(disk.Kind(Path("file\\below")), PathKind::kMissing);
}

TEST_F(Win32FileSystemTest, ReadLocksAndReplaceReplacesAndUnlocks) {
  Write("list.txt", "old");
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(content, "old");
  EXPECT_EQ(Entries(), (Names{".list.txt.reclist-lock", "list.txt"}));
  // Other programs may read the file meanwhile.
  EXPECT_EQ(Read("list.txt"), "old");
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new\r\n"), WriteStatus::kOk);
  EXPECT_EQ(Read("list.txt"), "new\r\n");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, ReplaceKeepsTheHiddenAndSystemAttributes) {
  Write("list.txt", "old");
  ASSERT_TRUE(
      ::SetFileAttributesW(WidePath("list.txt").c_str(),
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("list.txt"), "new");
  const DWORD attributes = ::GetFileAttributesW(WidePath("list.txt").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, ReadOnlyFileIsLeftAlone) {
  Write("list.txt", "old");
  ASSERT_TRUE(::SetFileAttributesW(WidePath("list.txt").c_str(),
                                   FILE_ATTRIBUTE_READONLY));
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"),
            WriteStatus::kCreateFailed);
  EXPECT_EQ(Read("list.txt"), "old");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, SecondRunWaitsForTheLockAndGivesUp) {
  Write("list.txt", "x");
  Win32FileSystem first;
  std::string content;
  ASSERT_EQ(first.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  {
    Win32FileSystem second(kShortWaits);
    EXPECT_EQ(second.ReadForUpdate(Path("list.txt"), content),
              ReadStatus::kOpenFailed);
    // Whatever way the path is written, it is the same lock.
    EXPECT_EQ(second.ReadForUpdate(dir + "\\.\\LIST.TXT", content),
              ReadStatus::kOpenFailed);
  }
  ASSERT_EQ(first.ReplaceFile(Path("list.txt"), "y"), WriteStatus::kOk);
  Win32FileSystem third(kShortWaits);
  ASSERT_EQ(third.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(content, "y");
}

TEST_F(Win32FileSystemTest, WaitingRunGetsTheLockOnceTheFirstEnds) {
  Write("list.txt", "x");
  auto first = std::make_unique<Win32FileSystem>();
  std::string content;
  ASSERT_EQ(first->ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  // The first run ends without replacing the file, as a killed run would,
  // while the second waits: when the second tries the lock a third time.
  ScriptedWin32Operations ops;
  int tries = 0;
  ops.before_call = [&](const Win32Call& call) {
    if (call.name == "CreateFileW" &&
        call.path.ends_with("\\.list.txt.reclist-lock") &&
        call.access == (GENERIC_READ | DELETE) && ++tries == 3) {
      first.reset();
    }
  };
  Win32FileSystem second(Win32Waits{}, ops);
  EXPECT_EQ(second.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(content, "x");
  EXPECT_EQ(tries, 3);
}

TEST_F(Win32FileSystemTest, LockFileLeftOnDiskDoesNotBlock) {
  // Only an open lock file locks; one left by a crash of the whole system
  // is taken over, and goes with the run.
  Write("list.txt", "x");
  Write(".list.txt.reclist-lock", "");
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "y"), WriteStatus::kOk);
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldWithoutDeleteSharingIsNotReplaced) {
  Write("list.txt", "old");
  const HANDLE reader = Hold("list.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"),
            WriteStatus::kWriteFailed);
  ::CloseHandle(reader);
  EXPECT_EQ(Read("list.txt"), "old");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldWithWriteSharingIsOverwrittenInPlace) {
  Write("list.txt", "old and longer");
  const HANDLE reader =
      Hold("list.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  // The holder's own handle sees the new content, cut to its length: the
  // file itself was written, not replaced.
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "new");
  ::CloseHandle(reader);
  EXPECT_EQ(Read("list.txt"), "new");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, ReplaceWaitsBrieflyForAProgramHoldingTheFile) {
  Write("list.txt", "old");
  HANDLE reader = Hold("list.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The program lets go of the file before the third attempt to replace it.
  ScriptedWin32Operations ops;
  int attempts = 0;
  ops.before_call = [&](const Win32Call& call) {
    if (call.name == "MoveFileExW" && ++attempts == 3) {
      ::CloseHandle(std::exchange(reader, INVALID_HANDLE_VALUE));
    }
  };
  Win32FileSystem disk(Win32Waits{}, ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(attempts, 3);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  EXPECT_EQ(Read("list.txt"), "new");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldForWritingDoesNotOpen) {
  Write("list.txt", "old");
  const HANDLE writer =
      Hold("list.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  EXPECT_EQ(disk.ReadForUpdate(Path("list.txt"), content),
            ReadStatus::kOpenFailed);
  ::CloseHandle(writer);
  // The failed run holds no lock.
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, MissingFileAndFolderDoNotOpen) {
  Win32FileSystem disk(kShortWaits);
  std::string content;
  EXPECT_EQ(disk.ReadForUpdate(Path("missing"), content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(disk.ReadForUpdate(dir, content), ReadStatus::kOpenFailed);
  EXPECT_EQ(disk.ReadForUpdate(Path("no\\list.txt"), content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(Entries(), Names{});
}

TEST_F(Win32FileSystemTest,
       TheRunHoldingTheLockRemovesKilledRunsTemporaryFiles) {
  Write("list.txt", "old");
  Write(".list.txt.reclist-0123ab", "left by a killed run");
  Write(".list.txt.reclist-89ABCD", "still being written");
  Write(".list.txt.reclist-notes", "not the tool's");
  Write(".other.txt.reclist-012345", "another list's");
  const HANDLE writer =
      Hold(".list.txt.reclist-89ABCD", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  ::CloseHandle(writer);
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Entries(),
            (Names{".list.txt.reclist-89ABCD", ".list.txt.reclist-notes",
                   ".other.txt.reclist-012345", "list.txt"}));
}

TEST_F(Win32FileSystemTest, OnlyPlainFilesOfThisUserAreRemovedAsLeftovers) {
  using Disguise = ScriptedWin32Operations::Disguise;
  const std::string leftover = ".list.txt.reclist-0123ab";
  const struct {
    Disguise disguise;
    bool removed;
  } cases[] = {
      {Disguise::kNone, true},
      {Disguise::kReparsePointInListing, false},
      {Disguise::kReparsePointWhenOpened, false},
      {Disguise::kOtherOwner, false},
  };
  for (const auto& c : cases) {
    Clear();
    Write("list.txt", "old");
    Write(leftover, "left by a killed run");
    ScriptedWin32Operations ops;
    ops.disguises[leftover] = c.disguise;
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
    ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
    const Names kept =
        c.removed ? Names{"list.txt"} : Names{leftover, "list.txt"};
    EXPECT_EQ(Entries(), kept) << static_cast<int>(c.disguise);
  }
}

TEST_F(Win32FileSystemTest, ALeftoverNameThatLeadsToAnotherFileIsKept) {
  // Named as a killed run's temporary file, but a link or a second name of
  // a file worth keeping: neither the name nor that file is removed.
  using Link = ScriptedWin32Operations::Link;
  const std::string leftover = ".list.txt.reclist-0123ab";
  enum class Planted { kWindowsLink, kUnixLink, kSecondName };
  for (const Planted planted :
       {Planted::kWindowsLink, Planted::kUnixLink, Planted::kSecondName}) {
    Clear();
    Write("list.txt", "old");
    Write("precious.txt", "kept");
    ScriptedWin32Operations ops;
    if (planted == Planted::kSecondName) {
      ASSERT_TRUE(::CreateHardLinkW(WidePath(leftover).c_str(),
                                    WidePath("precious.txt").c_str(), nullptr));
    } else {
      Write(leftover, "the link itself");
      ops.links[leftover] = {"precious.txt", planted == Planted::kUnixLink
                                                 ? Link::kFollowedEverywhere
                                                 : Link::kReparsePoint};
    }
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
    ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
    EXPECT_EQ(Read("precious.txt"), "kept") << static_cast<int>(planted);
    EXPECT_EQ(Entries(), (Names{leftover, "list.txt", "precious.txt"}))
        << static_cast<int>(planted);
  }
}

TEST_F(Win32FileSystemTest, TheSaveReplacesTheFileReadWhereverTheLinkLeadsNow) {
  // The list is named through a link, which is turned to another file
  // while the run holds the lock.
  using Link = ScriptedWin32Operations::Link;
  for (const Link kind : {Link::kReparsePoint, Link::kFollowedEverywhere}) {
    Clear();
    Write("a.txt", "list a");
    Write("b.txt", "list b");
    Write("l.txt", "the link itself");
    ScriptedWin32Operations ops;
    ops.links["l.txt"] = {"a.txt", kind};
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("l.txt"), content), ReadStatus::kOk);
    EXPECT_EQ(content, "list a");
    ops.links["l.txt"] = {"b.txt", kind};
    EXPECT_EQ(disk.ReplaceFile(Path("l.txt"), "new"), WriteStatus::kOk);
    EXPECT_EQ(Read("a.txt"), "new");
    EXPECT_EQ(Read("b.txt"), "list b");
    EXPECT_EQ(Read("l.txt"), "the link itself");
    EXPECT_EQ(Entries(), (Names{"a.txt", "b.txt", "l.txt"}));
  }
}

TEST_F(Win32FileSystemTest,
       TheSaveReplacesNothingWhenTheFileReadIsNoLongerThere) {
  // What stands at the list's name by the time of the save, when it is not
  // the file read: nothing is replaced, and the file read, moved away, keeps
  // its old content.
  using Link = ScriptedWin32Operations::Link;
  enum class Swap { kAnotherFile, kWindowsLink, kUnixLink, kNothing };
  for (const Swap swap : {Swap::kAnotherFile, Swap::kWindowsLink,
                          Swap::kUnixLink, Swap::kNothing}) {
    Clear();
    Write("list.txt", "old");
    Write("other.txt", "another file");
    ScriptedWin32Operations ops;
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
    ASSERT_TRUE(::MoveFileExW(WidePath("list.txt").c_str(),
                              WidePath("moved.txt").c_str(), 0));
    Names entries{"moved.txt", "other.txt"};
    if (swap != Swap::kNothing) {
      Write("list.txt", "put in its place");
      entries.push_back("list.txt");
    }
    if (swap == Swap::kWindowsLink) ops.links["list.txt"] = {"other.txt"};
    if (swap == Swap::kUnixLink) {
      ops.links["list.txt"] = {"other.txt", Link::kFollowedEverywhere};
    }
    EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"),
              WriteStatus::kWriteFailed)
        << static_cast<int>(swap);
    EXPECT_EQ(Read("moved.txt"), "old");
    EXPECT_EQ(Read("other.txt"), "another file");
    if (swap != Swap::kNothing) {
      EXPECT_EQ(Read("list.txt"), "put in its place");
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(Entries(), entries) << static_cast<int>(swap);
  }
}

TEST_F(Win32FileSystemTest, FileSwappedWhileHeldIsNotOverwrittenInPlace) {
  // The last resort writes only into the file read.
  Write("list.txt", "old");
  ScriptedWin32Operations ops;
  Win32FileSystem disk(kShortWaits, ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  ASSERT_TRUE(::MoveFileExW(WidePath("list.txt").c_str(),
                            WidePath("moved.txt").c_str(), 0));
  Write("list.txt", "put in its place");
  const HANDLE reader =
      Hold("list.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"),
            WriteStatus::kWriteFailed);
  ::CloseHandle(reader);
  EXPECT_EQ(Read("list.txt"), "put in its place");
  EXPECT_EQ(Read("moved.txt"), "old");
}

TEST_F(Win32FileSystemTest, ALockNameHeldByAnythingButALockFileLocksTheList) {
  // Found at the lock file's name: never opened through, changed or
  // deleted, and the run gives up at once, as after a lock held too long.
  using Link = ScriptedWin32Operations::Link;
  const std::string lock = ".list.txt.reclist-lock";
  enum class Planted {
    kFolder,
    kWindowsLink,
    kUnixLink,
    kDanglingUnixLink,
    kFileWithContent,
    kFileWithAnotherName,
  };
  for (const Planted planted :
       {Planted::kFolder, Planted::kWindowsLink, Planted::kUnixLink,
        Planted::kDanglingUnixLink, Planted::kFileWithContent,
        Planted::kFileWithAnotherName}) {
    const int trace = static_cast<int>(planted);
    Clear();
    Write("list.txt", "old");
    Write("precious.txt", "");
    Names entries{lock, "list.txt", "precious.txt"};
    ScriptedWin32Operations ops;
    switch (planted) {
      case Planted::kFolder:
        ASSERT_TRUE(::CreateDirectoryW(WidePath(lock).c_str(), nullptr));
        break;
      case Planted::kWindowsLink:
        Write(lock, "");
        ops.links[lock] = {"precious.txt"};
        break;
      case Planted::kUnixLink:
        Write(lock, "");
        ops.links[lock] = {"precious.txt", Link::kFollowedEverywhere};
        break;
      case Planted::kDanglingUnixLink:
        Write(lock, "");
        ops.links[lock] = {"missing.txt", Link::kFollowedEverywhere};
        break;
      case Planted::kFileWithContent:
        Write(lock, "not empty");
        break;
      case Planted::kFileWithAnotherName:
        ASSERT_TRUE(::CreateHardLinkW(
            WidePath(lock).c_str(), WidePath("precious.txt").c_str(), nullptr));
        break;
    }
    // A wait long enough to show if the run waited.
    Win32FileSystem disk(Win32Waits{}, ops);
    std::string content;
    EXPECT_EQ(disk.ReadForUpdate(Path("list.txt"), content),
              ReadStatus::kOpenFailed)
        << trace;
    EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"),
              WriteStatus::kCreateFailed)
        << trace;
    EXPECT_EQ(Read("list.txt"), "old") << trace;
    EXPECT_EQ(Read("precious.txt"), "") << trace;
    EXPECT_EQ(Entries(), entries) << trace;
    // The name is tried and looked at a few times at most, with no wait.
    const auto at_lock = std::count_if(
        ops.calls.begin(), ops.calls.end(), [&](const Win32Call& call) {
          return call.name == "CreateFileW" && call.path == Path(lock);
        });
    EXPECT_LE(at_lock, 6) << trace;
    disk.ReleaseUpdateLock();
    EXPECT_EQ(Read("precious.txt"), "") << trace;
    EXPECT_EQ(Entries(), entries) << trace;
  }
}

TEST_F(Win32FileSystemTest, AnotherUsersLeftOverLockFileIsHeldButKept) {
  // Left by a run whose system stopped: taken as the lock, as nobody holds
  // it, but not deleted, as this run did not make it.
  using Disguise = ScriptedWin32Operations::Disguise;
  const std::string lock = ".list.txt.reclist-lock";
  Write("list.txt", "old");
  Write(lock, "");
  ScriptedWin32Operations ops;
  ops.disguises[lock] = Disguise::kOtherOwner;
  Win32FileSystem disk(kShortWaits, ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  {
    Win32FileSystem second(kShortWaits);
    EXPECT_EQ(second.ReadForUpdate(Path("list.txt"), content),
              ReadStatus::kOpenFailed);
  }
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("list.txt"), "new");
  EXPECT_EQ(Entries(), (Names{lock, "list.txt"}));
}

TEST_F(Win32FileSystemTest, ALongListNameGetsItsLockAndTemporaryFiles) {
  for (const std::size_t length : {245u, 255u}) {
    Clear();
    const std::string name = std::string(length - 4, 'n') + ".txt";
    const std::string lock =
        Utf8FromWide(Win32FileSystem::LockFileName(WideFromUtf8(name)));
    const std::string leftover =
        TemporaryNamePrefix<char>(name) + std::string("0123ab");
    ASSERT_LE(lock.size(), 255u);
    ASSERT_LE(leftover.size(), 255u);
    Write(name, "old");
    Write(leftover, "left by a killed run");
    ScriptedWin32Operations ops;
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path(name), content), ReadStatus::kOk)
        << length;
    EXPECT_EQ(Entries(), (Names{lock, name})) << length;
    ASSERT_EQ(disk.ReplaceFile(Path(name), "new"), WriteStatus::kOk) << length;
    EXPECT_EQ(Read(name), "new");
    EXPECT_EQ(Entries(), Names{name}) << length;
    // The new content went through a temporary file of the same form.
    EXPECT_TRUE(std::any_of(ops.calls.begin(), ops.calls.end(),
                            [&](const Win32Call& call) {
                              const std::string file =
                                  call.path.substr(call.path.rfind('\\') + 1);
                              return call.name == "MoveFileExW" && file == name;
                            }))
        << length;
  }
}

TEST_F(Win32FileSystemTest, ListRoundTripsThroughARealFile) {
  Write("list.txt",
        "\"b\",\"M\xfcller\",\"23.12.2005 20:00:00\",\"23.12.2005 21:00:00\"\n"
        "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\n");
  Win32FileSystem disk;
  FakeMessageBox box;
  {
    TRecordList list(Path("list.txt"),
                     Services{&disk, &box, GermanSettings(), 2005});
    ASSERT_EQ(list.LoadFromFile(), LoadResult::kComplete);
    list.SaveToFile();
  }
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(Read("list.txt"),
            "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\r\n"
            "\"b\",\"M\xfcller\",\"23.12.2005 20:00:00\",\"23.12.2005 "
            "21:00:00\"\r\n");
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

}  // namespace
}  // namespace reclist
