#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_text.h"
#include "record_list/UnitRecordList.h"

namespace reclist {
namespace {

using std::chrono::milliseconds;

constexpr Win32Waits kShortWaits{milliseconds(200), milliseconds(200)};

class Win32FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, base), 0u);
    ::CreateDirectoryW(base, nullptr);  // a new Wine configuration lacks it
    static int count = 0;
    // A folder name outside the ANSI code page: paths must stay UTF-16.
    dir = std::wstring(base) + L"reclist-fs-" +
          std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(++count) + L"-\u0394\u4e2d";
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
  }
  void TearDown() override {
    for (const auto& name : Entries()) {
      ::SetFileAttributesW(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(Path(name).c_str()))
        ::RemoveDirectoryW(Path(name).c_str());
    }
    ::RemoveDirectoryW(dir.c_str());
  }

  std::wstring Path(std::wstring_view name) const {
    return dir + L"\\" + std::wstring(name);
  }
  std::string Utf8Path(std::wstring_view name) const {
    return Utf8FromWide(Path(name));
  }

  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  void Write(std::wstring_view name, std::string_view content) {
    const HANDLE file =
        ::CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, content.data(),
                            static_cast<DWORD>(content.size()), &written,
                            nullptr));
    ::CloseHandle(file);
  }

  std::string Read(std::wstring_view name) {
    const HANDLE file =
        ::CreateFileW(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      content.append(buffer, got);
    }
    ::CloseHandle(file);
    return content;
  }

  // Another program's handle on a file.
  HANDLE Hold(std::wstring_view name, DWORD access, DWORD share) {
    return ::CreateFileW(Path(name).c_str(), access, share, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }

  std::wstring dir;
};

using Names = std::vector<std::wstring>;

TEST_F(Win32FileSystemTest, KindTellsFilesFromOtherThings) {
  Write(L"file", "");
  Write(L"hidden", "");
  ASSERT_TRUE(
      ::SetFileAttributesW(Path(L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Win32FileSystem disk;
  EXPECT_EQ(disk.Kind(Utf8Path(L"file")), PathKind::kFile);
  EXPECT_EQ(disk.Kind(Utf8Path(L"hidden")), PathKind::kFile);
  EXPECT_EQ(disk.Kind(Utf8FromWide(dir)), PathKind::kOther);
  EXPECT_EQ(disk.Kind(Utf8Path(L"missing")), PathKind::kMissing);
  EXPECT_EQ(disk.Kind(Utf8Path(L"file\\below")), PathKind::kMissing);
}

TEST_F(Win32FileSystemTest, ReadLocksAndReplaceReplacesAndUnlocks) {
  Write(L"list.txt", "old");
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  EXPECT_EQ(content, "old");
  EXPECT_EQ(Entries(), (Names{L".list.txt.reclist-lock", L"list.txt"}));
  // Other programs may read the file meanwhile.
  EXPECT_EQ(Read(L"list.txt"), "old");
  ASSERT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new\r\n"),
            WriteStatus::kOk);
  EXPECT_EQ(Read(L"list.txt"), "new\r\n");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, ReplaceKeepsTheHiddenAndSystemAttributes) {
  Write(L"list.txt", "old");
  ASSERT_TRUE(
      ::SetFileAttributesW(Path(L"list.txt").c_str(),
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  ASSERT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Read(L"list.txt"), "new");
  const DWORD attributes = ::GetFileAttributesW(Path(L"list.txt").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, ReadOnlyFileIsLeftAlone) {
  Write(L"list.txt", "old");
  ASSERT_TRUE(
      ::SetFileAttributesW(Path(L"list.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new"),
            WriteStatus::kCreateFailed);
  EXPECT_EQ(Read(L"list.txt"), "old");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, SecondRunWaitsForTheLockAndGivesUp) {
  Write(L"list.txt", "x");
  Win32FileSystem first;
  std::string content;
  ASSERT_EQ(first.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  {
    Win32FileSystem second(kShortWaits);
    EXPECT_EQ(second.ReadForUpdate(Utf8Path(L"list.txt"), content),
              ReadStatus::kOpenFailed);
    // Whatever way the path is written, it is the same lock.
    EXPECT_EQ(
        second.ReadForUpdate(Utf8FromWide(dir + L"\\.\\LIST.TXT"), content),
        ReadStatus::kOpenFailed);
  }
  ASSERT_EQ(first.ReplaceFile(Utf8Path(L"list.txt"), "y"), WriteStatus::kOk);
  Win32FileSystem third(kShortWaits);
  ASSERT_EQ(third.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  EXPECT_EQ(content, "y");
}

TEST_F(Win32FileSystemTest, WaitingRunGetsTheLockOnceTheFirstEnds) {
  Write(L"list.txt", "x");
  auto first = std::make_unique<Win32FileSystem>();
  std::string content;
  ASSERT_EQ(first->ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  // The first run ends without replacing the file, as a killed run would.
  std::thread end_first([&first] {
    std::this_thread::sleep_for(milliseconds(300));
    first.reset();
  });
  Win32FileSystem second;
  const ReadStatus status =
      second.ReadForUpdate(Utf8Path(L"list.txt"), content);
  end_first.join();
  EXPECT_EQ(status, ReadStatus::kOk);
  EXPECT_EQ(content, "x");
}

TEST_F(Win32FileSystemTest, LockFileLeftOnDiskDoesNotBlock) {
  // Only an open lock file locks; one left by a crash of the whole system
  // is taken over, and goes with the run.
  Write(L"list.txt", "x");
  Write(L".list.txt.reclist-lock", "");
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  ASSERT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "y"), WriteStatus::kOk);
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldWithoutDeleteSharingIsNotReplaced) {
  Write(L"list.txt", "old");
  const HANDLE reader = Hold(L"list.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new"),
            WriteStatus::kWriteFailed);
  ::CloseHandle(reader);
  EXPECT_EQ(Read(L"list.txt"), "old");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldWithWriteSharingIsOverwrittenInPlace) {
  Write(L"list.txt", "old and longer");
  const HANDLE reader =
      Hold(L"list.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  EXPECT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new"), WriteStatus::kOk);
  // The holder's own handle sees the new content, cut to its length: the
  // file itself was written, not replaced.
  char buffer[64] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "new");
  ::CloseHandle(reader);
  EXPECT_EQ(Read(L"list.txt"), "new");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, ReplaceWaitsBrieflyForAProgramHoldingTheFile) {
  Write(L"list.txt", "old");
  const HANDLE reader = Hold(L"list.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  std::thread let_go([reader] {
    std::this_thread::sleep_for(milliseconds(300));
    ::CloseHandle(reader);
  });
  const WriteStatus status = disk.ReplaceFile(Utf8Path(L"list.txt"), "new");
  let_go.join();
  EXPECT_EQ(status, WriteStatus::kOk);
  EXPECT_EQ(Read(L"list.txt"), "new");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, FileHeldForWritingDoesNotOpen) {
  Write(L"list.txt", "old");
  const HANDLE writer =
      Hold(L"list.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32FileSystem disk(kShortWaits);
  std::string content;
  EXPECT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOpenFailed);
  ::CloseHandle(writer);
  // The failed run holds no lock.
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

TEST_F(Win32FileSystemTest, MissingFileAndFolderDoNotOpen) {
  Win32FileSystem disk(kShortWaits);
  std::string content;
  EXPECT_EQ(disk.ReadForUpdate(Utf8Path(L"missing"), content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(disk.ReadForUpdate(Utf8FromWide(dir), content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(disk.ReadForUpdate(Utf8Path(L"no\\list.txt"), content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(Entries(), Names{});
}

TEST_F(Win32FileSystemTest,
       TheRunHoldingTheLockRemovesKilledRunsTemporaryFiles) {
  Write(L"list.txt", "old");
  Write(L".list.txt.reclist-0123abcd", "left by a killed run");
  Write(L".list.txt.reclist-89ABCDEF", "still being written");
  Write(L".list.txt.reclist-notes", "not the tool's");
  Write(L".other.txt.reclist-01234567", "another list's");
  const HANDLE writer =
      Hold(L".list.txt.reclist-89ABCDEF", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Win32FileSystem disk;
  std::string content;
  ASSERT_EQ(disk.ReadForUpdate(Utf8Path(L"list.txt"), content),
            ReadStatus::kOk);
  ::CloseHandle(writer);
  ASSERT_EQ(disk.ReplaceFile(Utf8Path(L"list.txt"), "new"), WriteStatus::kOk);
  EXPECT_EQ(Entries(),
            (Names{L".list.txt.reclist-89ABCDEF", L".list.txt.reclist-notes",
                   L".other.txt.reclist-01234567", L"list.txt"}));
}

TEST_F(Win32FileSystemTest, ListRoundTripsThroughARealFile) {
  Write(L"list.txt",
        "\"b\",\"M\xfcller\",\"23.12.2005 20:00:00\",\"23.12.2005 21:00:00\"\n"
        "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\n");
  Win32FileSystem disk;
  FakeMessageBox box;
  LocaleSettings german;
  german.date_order = DateOrder::kDayMonthYear;
  german.date_separator = ".";
  {
    TRecordList list(Utf8Path(L"list.txt"),
                     Services{&disk, &box, german, 2005});
    ASSERT_EQ(list.LoadFromFile(), LoadResult::kComplete);
    list.SaveToFile();
  }
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(Read(L"list.txt"),
            "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:00:00\"\r\n"
            "\"b\",\"M\xfcller\",\"23.12.2005 20:00:00\",\"23.12.2005 "
            "21:00:00\"\r\n");
  EXPECT_EQ(Entries(), Names{L"list.txt"});
}

}  // namespace
}  // namespace reclist
