#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/file_system_common.h"
#include "platform/win32/win32_api.h"
// After windows.h, which it needs.
#include <sddl.h>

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
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using Names = std::vector<std::string>;

class Win32FileSystemTest : public TemporaryFolderTest {
 protected:
  std::wstring WidePath(std::string_view name) const {
    return WideFromUtf8(Path(name));
  }

  // Which file stands at a name now.
  std::optional<Win32FileId> IdOfFile(std::string_view name) const {
    const HANDLE file =
        ::CreateFileW(WidePath(name).c_str(), 0, kShareAll, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL got = ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    if (!got) return std::nullopt;
    return Win32FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh,
                       info.nFileIndexLow};
  }

  // The entries of a folder below the test's.
  Names EntriesIn(std::string_view folder) const {
    Names names;
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }

  // Another program's handle on a file.
  HANDLE Hold(std::string_view name, DWORD access, DWORD share) {
    return ::CreateFileW(WidePath(name).c_str(), access, share, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }
};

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

// A descriptor unlike any Wine gives a file: the DACL protected from
// inheritance, shared with one group for reading.
std::vector<BYTE> ExplicitSecurity() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"O:BAG:BUD:P(A;;FA;;;BA)(A;;FR;;;BU)", SDDL_REVISION_1, &descriptor,
      &size));
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  std::vector<BYTE> security(bytes, bytes + size);
  ::LocalFree(descriptor);
  return security;
}

TEST_F(Win32FileSystemTest, TheNewFileGetsTheListsOwnerGroupAndDacl) {
  Write("list.txt", "old");
  ScriptedWin32Operations ops;
  std::vector<BYTE> security = ExplicitSecurity();
  ops.security["list.txt"] = security;
  ops.set_security = ScriptedWin32Operations::SetSecurity::kLoggedOnly;
  Win32FileSystem disk(kShortWaits, ops);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  const std::optional<Win32FileId> before = IdOfFile("list.txt");
  ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Read("list.txt"), "new");
  // Renamed over the list: another file.
  EXPECT_NE(IdOfFile("list.txt"), before);
  ASSERT_EQ(ops.security_set.size(), 1u);
  const auto& set = ops.security_set[0];
  EXPECT_TRUE(set.path.substr(set.path.rfind('\\') + 1)
                  .starts_with(".list.txt.reclist-"))
      << set.path;
  EXPECT_EQ(
      set.parts,
      DWORD{OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION});
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(
      ::GetSecurityDescriptorOwner(security.data(), &owner, &defaulted));
  ASSERT_TRUE(
      ::GetSecurityDescriptorGroup(security.data(), &group, &defaulted));
  ASSERT_TRUE(::GetSecurityDescriptorDacl(security.data(), &present, &dacl,
                                          &defaulted));
  EXPECT_EQ(set.owner, ScriptedWin32Operations::SidBytes(owner));
  EXPECT_EQ(set.group, ScriptedWin32Operations::SidBytes(group));
  EXPECT_EQ(set.dacl, ScriptedWin32Operations::AclBytes(dacl));
  EXPECT_EQ(Entries(), Names{"list.txt"});
}

TEST_F(Win32FileSystemTest, ASecurityThatCannotBeKeptLeadsToWritingInPlace) {
  // The list's security unread, or refused to the new file (an owner the
  // saver may not give): the list itself is written, and keeps all of it.
  const std::string kCalls[] = {"GetSecurityInfo", "SetSecurityInfo"};
  for (const std::string& failing : kCalls) {
    Clear();
    Write("list.txt", "old and longer");
    ScriptedWin32Operations ops;
    ops.fails_when = [&](const Win32Call& call) {
      // The list's own, not a leftover's owner.
      return call.name == failing && (call.path.ends_with("\\list.txt") ||
                                      failing == "SetSecurityInfo");
    };
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
    const std::optional<Win32FileId> before = IdOfFile("list.txt");
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk)
        << failing;
    EXPECT_EQ(Read("list.txt"), "new") << failing;
    EXPECT_EQ(IdOfFile("list.txt"), before) << failing;
    EXPECT_EQ(Entries(), Names{"list.txt"}) << failing;
    EXPECT_FALSE(std::any_of(
        ops.calls.begin(), ops.calls.end(),
        [](const Win32Call& call) { return call.name == "MoveFileExW"; }))
        << failing;
  }
}

// Stands for the end of a run killed at a chosen call: nothing of the run
// goes on, and its handles are closed, as the system closes them.
struct Killed {};

TEST_F(Win32FileSystemTest, AKillAtAnyStepOfARewriteInPlaceLeavesOldOrNew) {
  // Written in place, as the new file cannot take the list's security; the
  // redo file beside the list, or in the user's own folder where the
  // list's folder takes none. Whatever call the run is killed at, the next
  // run reads the old content or the new, whole, and leaves no redo file.
  enum class Redo { kBeside, kInStateFolder };
  const std::string kOldContent =
      "\"a\",\"k1\",\"old\"\r\n\"b\",\"k2\",\"old\"\r\n";
  for (const Redo redo : {Redo::kBeside, Redo::kInStateFolder}) {
    for (const std::string& new_content :
         {kOldContent + kOldContent + "\"c\"\r\n", std::string("\"n\"\r\n")}) {
      const auto prepare = [&](ScriptedWin32Operations& ops) {
        ops.local_state = Path("state");
        ops.fails_when = [&](const Win32Call& call) {
          return call.name == "SetSecurityInfo" ||
                 (redo == Redo::kInStateFolder && call.name == "CreateFileW" &&
                  call.path.ends_with(".list.txt.reclist-redo") &&
                  call.access == GENERIC_WRITE);
        };
      };
      Clear();
      ASSERT_TRUE(::CreateDirectoryW(WidePath("state").c_str(), nullptr));
      Write("list.txt", kOldContent);
      std::size_t calls = 0;
      std::size_t first_save_call = 0;
      {
        ScriptedWin32Operations ops;
        prepare(ops);
        Win32FileSystem disk(kShortWaits, ops);
        std::string content;
        ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content),
                  ReadStatus::kOk);
        first_save_call = ops.calls.size() + 1;
        ASSERT_EQ(disk.ReplaceFile(Path("list.txt"), new_content),
                  WriteStatus::kOk);
        calls = ops.calls.size();
      }
      ASSERT_EQ(Read("list.txt"), new_content);
      int old_seen = 0;
      int new_seen = 0;
      for (std::size_t kill_at = first_save_call; kill_at <= calls; ++kill_at) {
        const std::string trace = std::to_string(static_cast<int>(redo)) + " " +
                                  std::to_string(new_content.size()) +
                                  " killed at call " + std::to_string(kill_at);
        Write("list.txt", kOldContent);
        {
          ScriptedWin32Operations ops;
          prepare(ops);
          std::size_t made = 0;
          bool killed = false;
          // Handles are closed in destructors, where nothing may throw: a
          // kill there lands on the next call.
          ops.before_call = [&](const Win32Call& call) {
            if (++made >= kill_at && !killed && call.name != "CloseHandle") {
              killed = true;
              throw Killed{};
            }
          };
          Win32FileSystem disk(kShortWaits, ops);
          std::string content;
          ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content),
                    ReadStatus::kOk)
              << trace;
          try {
            (void)disk.ReplaceFile(Path("list.txt"), new_content);
          } catch (const Killed&) {
          }
        }
        ScriptedWin32Operations next_ops;
        next_ops.local_state = Path("state");
        Win32FileSystem next(kShortWaits, next_ops);
        std::string content;
        ASSERT_EQ(next.ReadForUpdate(Path("list.txt"), content),
                  ReadStatus::kOk)
            << trace;
        EXPECT_TRUE(content == kOldContent || content == new_content)
            << trace << ": " << content;
        old_seen += content == kOldContent ? 1 : 0;
        new_seen += content == new_content ? 1 : 0;
        EXPECT_EQ(Read("list.txt"), content) << trace;
        next.ReleaseUpdateLock();
        EXPECT_EQ(Entries(), (Names{"list.txt", "state"})) << trace;
        EXPECT_EQ(EntriesIn("state\\reclist"), Names{}) << trace;
      }
      // Kills before the redo file was whole, and after.
      EXPECT_GT(old_seen, 0);
      EXPECT_GT(new_seen, 0);
      ::RemoveDirectoryW(WidePath("state\\reclist").c_str());
    }
  }
}

TEST_F(Win32FileSystemTest, AnotherUsersRedoFileIsNeverWrittenOverTheList) {
  // Whole and for this list, it may be a killed co-writer's, or planted:
  // the list is neither written from it nor read while it is there. One
  // that is not whole is left alone, and the list is read.
  using Disguise = ScriptedWin32Operations::Disguise;
  const std::string redo = ".list.txt.reclist-redo";
  for (const bool whole : {true, false}) {
    Clear();
    Write("list.txt", "old");
    std::string file_id;
    {
      // The list's identity as the redo file names it, from a first run
      // that writes in place and is killed once its redo file is whole.
      ScriptedWin32Operations ops;
      ops.fails_when = [](const Win32Call& call) {
        return call.name == "SetSecurityInfo";
      };
      ops.before_call = [&](const Win32Call& call) {
        if (call.name == "SetFilePointerEx") throw Killed{};
      };
      Win32FileSystem disk(kShortWaits, ops);
      std::string content;
      ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
      try {
        (void)disk.ReplaceFile(Path("list.txt"), "planted");
      } catch (const Killed&) {
      }
    }
    if (!whole) Write(redo, Read(redo).substr(1));
    ScriptedWin32Operations ops;
    ops.disguises[redo] = Disguise::kOtherOwner;
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    EXPECT_EQ(disk.ReadForUpdate(Path("list.txt"), content),
              whole ? ReadStatus::kReadFailed : ReadStatus::kOk)
        << whole;
    disk.ReleaseUpdateLock();
    EXPECT_EQ(Read("list.txt"), "old") << whole;
    EXPECT_EQ(Entries(), (Names{redo, "list.txt"})) << whole;
  }
}

TEST_F(Win32FileSystemTest, AFullDiskLeavesTheListAsItWasWhenWritingInPlace) {
  const std::string kOldContent = "\"a\",\"k1\",\"old\"\r\n";
  for (const std::size_t space : {0U, 10U, 60U}) {
    Clear();
    Write("list.txt", kOldContent);
    ScriptedWin32Operations ops;
    ops.fails_when = [](const Win32Call& call) {
      return call.name == "SetSecurityInfo";
    };
    Win32FileSystem disk(kShortWaits, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
    ops.space_left = space;
    EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), kOldContent + kOldContent),
              WriteStatus::kWriteFailed)
        << space;
    EXPECT_EQ(Read("list.txt"), kOldContent) << space;
    EXPECT_EQ(Entries(), Names{"list.txt"}) << space;
  }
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

TEST_F(Win32FileSystemTest, ALockNameHeldByAnythingButALockFileIsPassedBy) {
  // Found at the lock file's name: never opened through, changed or
  // deleted. The run goes on at once with the byte lock on the list alone,
  // which keeps another run out just the same.
  using Link = ScriptedWin32Operations::Link;
  const std::string lock = ".list.txt.reclist-lock";
  enum class Planted {
    kFolder,
    kWindowsLink,
    kUnixLink,
    kDanglingUnixLink,
    kFileWithContent,
    kFileWithAnotherName,
    kEmptyFileHeldOpen,
  };
  for (const Planted planted :
       {Planted::kFolder, Planted::kWindowsLink, Planted::kUnixLink,
        Planted::kDanglingUnixLink, Planted::kFileWithContent,
        Planted::kFileWithAnotherName, Planted::kEmptyFileHeldOpen}) {
    const int trace = static_cast<int>(planted);
    Clear();
    Write("list.txt", "old");
    Write("precious.txt", "");
    Names entries{lock, "list.txt", "precious.txt"};
    ScriptedWin32Operations ops;
    HANDLE holder = INVALID_HANDLE_VALUE;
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
      case Planted::kEmptyFileHeldOpen:
        Write(lock, "");
        holder = Hold(lock, GENERIC_READ, kShareAll);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        break;
    }
    // A wait long enough to show if the run waited.
    Win32FileSystem disk(Win32Waits{}, ops);
    std::string content;
    ASSERT_EQ(disk.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk)
        << trace;
    EXPECT_EQ(content, "old") << trace;
    {
      // Seeing the same links.
      ScriptedWin32Operations second_ops;
      second_ops.links = ops.links;
      Win32FileSystem second(Win32Waits{milliseconds(0), milliseconds(0)},
                             second_ops);
      std::string other;
      EXPECT_EQ(second.ReadForUpdate(Path("list.txt"), other),
                ReadStatus::kOpenFailed)
          << trace;
    }
    EXPECT_EQ(disk.ReplaceFile(Path("list.txt"), "new"), WriteStatus::kOk)
        << trace;
    if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    EXPECT_EQ(Read("list.txt"), "new") << trace;
    EXPECT_EQ(Read("precious.txt"), "") << trace;
    if (planted == Planted::kFileWithContent) {
      EXPECT_EQ(Read(lock), "not empty") << trace;
    }
    EXPECT_EQ(Entries(), entries) << trace;
    // The name is tried and looked at a few times at most, with no wait.
    const auto at_lock = std::count_if(
        ops.calls.begin(), ops.calls.end(), [&](const Win32Call& call) {
          return call.name == "CreateFileW" && call.path == Path(lock);
        });
    EXPECT_LE(at_lock, 6) << trace;
  }
}

TEST_F(Win32FileSystemTest, ARunThatTakesTheLockDuringTheRenameKeepsIt) {
  // The saving run lets go of the byte lock for its rename. A run that
  // cannot have the lock file and takes the byte lock in that moment holds
  // the list open, so the rename is refused; the first run then finds the
  // lock taken and saves nothing, and the second reads and saves the list
  // as it was.
  using Link = ScriptedWin32Operations::Link;
  const std::string lock = ".list.txt.reclist-lock";
  Write("list.txt", "old");
  Write("precious.txt", "");
  ScriptedWin32Operations second_ops;
  // What the second run finds at the lock file's name leads elsewhere.
  second_ops.links[lock] = {"precious.txt", Link::kFollowedEverywhere};
  Win32FileSystem second(kShortWaits, second_ops);
  std::string second_content;
  ScriptedWin32Operations first_ops;
  bool second_read = false;
  first_ops.before_call = [&](const Win32Call& call) {
    if (call.name == "MoveFileExW" && !second_read) {
      second_read = true;
      EXPECT_EQ(second.ReadForUpdate(Path("list.txt"), second_content),
                ReadStatus::kOk);
    }
  };
  Win32FileSystem first(Win32Waits{}, first_ops);
  std::string content;
  ASSERT_EQ(first.ReadForUpdate(Path("list.txt"), content), ReadStatus::kOk);
  EXPECT_EQ(first.ReplaceFile(Path("list.txt"), "first"),
            WriteStatus::kWriteFailed);
  EXPECT_TRUE(second_read);
  EXPECT_EQ(second_content, "old");
  EXPECT_EQ(Read("list.txt"), "old");
  EXPECT_EQ(second.ReplaceFile(Path("list.txt"), "second"), WriteStatus::kOk);
  EXPECT_EQ(Read("list.txt"), "second");
  EXPECT_EQ(Entries(), (Names{"list.txt", "precious.txt"}));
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
