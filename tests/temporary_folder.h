// A folder of its own for each test, on the real disk or, for tests that
// save hundreds of times, in memory where the system has a memory file
// system; and what the tests do with the files in it. Names and paths are
// UTF-8 on every platform.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_text.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <fstream>
#include <sstream>

#include "tests/directory_entries.h"
#endif

namespace reclist {

// Where a test's folder is made.
enum class FolderStorage {
  kDisk,  // the system's temporary folder, whose fsync reaches a real disk
  // A memory file system (tmpfs), whose fsync costs nothing, where one can
  // be had; else as kDisk. Windows keeps its temporary folder.
  kMemoryWhereAvailable,
};

class TemporaryFolderTest : public testing::Test {
 protected:
  void SetUp() override { MakeFolder(FolderStorage::kDisk); }
  // Removes what is left in the folder, then the folder itself.
  void TearDown() override {
    Clear();
    RemoveFolder();
  }

  // Removes the files in the folder, and the folders in it that are empty.
  void Clear();

  [[nodiscard]] std::string Path(std::string_view name) const {
    return dir + std::string(kSeparator) + std::string(name);
  }
  void Write(std::string_view name, std::string_view content);
  // The whole content; "<cannot open>" when the file does not open.
  [[nodiscard]] std::string Read(std::string_view name) const;
  // The folder's entries but "." and "..", sorted.
  [[nodiscard]] std::vector<std::string> Entries() const;

  // Leaves the test's folder, with what is in it, for a new, empty one.
  void MoveToNewFolder(FolderStorage storage) {
    Clear();
    RemoveFolder();
    MakeFolder(storage);
  }

  std::string dir;

 private:
  void MakeFolder(FolderStorage storage);
  void RemoveFolder();

#ifdef _WIN32
  static constexpr std::string_view kSeparator = "\\";
#else
  static constexpr std::string_view kSeparator = "/";
#endif
};

#ifdef _WIN32

inline void TemporaryFolderTest::MakeFolder(FolderStorage /*storage*/) {
  wchar_t base[MAX_PATH + 1] = {};
  ASSERT_GT(::GetTempPathW(MAX_PATH + 1, base), 0u);
  ::CreateDirectoryW(base, nullptr);  // a new Wine configuration lacks it
  static int count = 0;
  // A folder name outside the ANSI code page: paths must stay UTF-16.
  const std::wstring wide = std::wstring(base) + L"reclist-fs-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++count) + L"-\u0394\u4e2d";
  ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
  dir = Utf8FromWide(wide);
}

inline void TemporaryFolderTest::Clear() {
  for (const auto& name : Entries()) {
    const std::wstring path = WideFromUtf8(Path(name));
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileW(path.c_str())) ::RemoveDirectoryW(path.c_str());
  }
}

inline void TemporaryFolderTest::RemoveFolder() {
  ::RemoveDirectoryW(WideFromUtf8(dir).c_str());
}

inline void TemporaryFolderTest::Write(std::string_view name,
                                       std::string_view content) {
  const HANDLE file =
      ::CreateFileW(WideFromUtf8(Path(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                  &written, nullptr) != 0;
  ::CloseHandle(file);
  ASSERT_TRUE(ok && written == content.size());
}

inline std::string TemporaryFolderTest::Read(std::string_view name) const {
  const HANDLE file =
      ::CreateFileW(WideFromUtf8(Path(name)).c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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

inline std::vector<std::string> TemporaryFolderTest::Entries() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileW((WideFromUtf8(dir) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

#else

// Whether /dev/shm is a memory file system this process may write to.
inline bool SharedMemoryFolderWritable() {
#ifdef __linux__
  struct statfs info {};
  return ::statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC &&
         ::access("/dev/shm", W_OK | X_OK) == 0;
#else
  return false;
#endif
}

inline void TemporaryFolderTest::MakeFolder(FolderStorage storage) {
  std::string pattern = storage == FolderStorage::kMemoryWhereAvailable &&
                                SharedMemoryFolderWritable()
                            ? "/dev/shm/reclist-test-XXXXXX"
                            : "/tmp/reclist-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
  dir = pattern;
}

inline void TemporaryFolderTest::Clear() {
  for (const auto& name : Entries()) {
    if (::unlink(Path(name).c_str()) != 0) ::rmdir(Path(name).c_str());
  }
}

inline void TemporaryFolderTest::RemoveFolder() { ::rmdir(dir.c_str()); }

inline void TemporaryFolderTest::Write(std::string_view name,
                                       std::string_view content) {
  std::ofstream out(Path(name), std::ios::binary);
  out << content;
  out.close();
  ASSERT_TRUE(out) << Path(name);
}

inline std::string TemporaryFolderTest::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  if (!in) return "<cannot open>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> TemporaryFolderTest::Entries() const {
  return DirectoryEntries(dir);
}

#endif

}  // namespace reclist
