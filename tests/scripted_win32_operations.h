// The real Windows calls, logged, with failures on cue (see FaultScript):
// the Nth call can fail, once or with every later call of its kind, and
// writes can run into a full disk. Files can also be shown as what Wine
// cannot make.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_file_operations.h"
#include "platform/win32/win32_text.h"
#include "tests/fault_script.h"

namespace reclist {

struct Win32Call {
  std::string name;  // the function, e.g. "CreateFileW", "WriteFile"
  std::string path;  // what it acted on, as far as known; may be empty
  DWORD access = 0;  // what CreateFileW asked for
};

class ScriptedWin32Operations : public Win32FileOperations,
                                public FaultScript<Win32Call> {
 public:
  // Neither a sharing error nor a denial, which the disk waits out.
  DWORD error = ERROR_GEN_FAILURE;

  // What Wine cannot make for real: files that show as something else.
  enum class Disguise {
    kNone,
    kReparsePointInListing,   // a link, as the folder's listing shows it
    kReparsePointWhenOpened,  // put in place of the listed file since
    kOtherOwner,              // owned by another user
  };
  // By file name.
  std::map<std::string, Disguise> disguises;

  HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags) override {
    if (Fails("CreateFileW", Utf8FromWide(path), access))
      return INVALID_HANDLE_VALUE;
    const HANDLE handle = Win32FileOperations::CreateFileW(path, access, share,
                                                           disposition, flags);
    const DWORD error_of_call = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) paths_[handle] = Utf8FromWide(path);
    ::SetLastError(error_of_call);
    return handle;
  }
  BOOL CloseHandle(HANDLE handle) override {
    // The handle is gone even when closing reports an error.
    const std::string path = PathOf(handle);
    paths_.erase(handle);
    const BOOL result = Win32FileOperations::CloseHandle(handle);
    if (Fails("CloseHandle", path)) return FALSE;
    return result;
  }
  DWORD GetFullPathNameW(const wchar_t* path, DWORD size,
                         wchar_t* buffer) override {
    if (Fails("GetFullPathNameW", Utf8FromWide(path))) return 0;
    return Win32FileOperations::GetFullPathNameW(path, size, buffer);
  }
  DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* buffer, DWORD size,
                                  DWORD flags) override {
    if (Fails("GetFinalPathNameByHandleW", PathOf(file))) return 0;
    return Win32FileOperations::GetFinalPathNameByHandleW(file, buffer, size,
                                                          flags);
  }
  DWORD GetFileAttributesW(const wchar_t* path) override {
    if (Fails("GetFileAttributesW", Utf8FromWide(path)))
      return INVALID_FILE_ATTRIBUTES;
    return Win32FileOperations::GetFileAttributesW(path);
  }
  BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) override {
    if (Fails("SetFileAttributesW", Utf8FromWide(path))) return FALSE;
    return Win32FileOperations::SetFileAttributesW(path, attributes);
  }
  BOOL GetFileInformationByHandle(HANDLE file,
                                  BY_HANDLE_FILE_INFORMATION& info) override {
    const std::string path = PathOf(file);
    if (Fails("GetFileInformationByHandle", path)) return FALSE;
    const BOOL result =
        Win32FileOperations::GetFileInformationByHandle(file, info);
    if (result && DisguiseOf(path) == Disguise::kReparsePointWhenOpened)
      info.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return result;
  }
  DWORD GetFileType(HANDLE file) override {
    if (Fails("GetFileType", PathOf(file))) return FILE_TYPE_UNKNOWN;
    return Win32FileOperations::GetFileType(file);
  }
  BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER& size) override {
    if (Fails("GetFileSizeEx", PathOf(file))) return FALSE;
    return Win32FileOperations::GetFileSizeEx(file, size);
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD& got) override {
    if (Fails("ReadFile", PathOf(file))) {
      got = 0;
      return FALSE;
    }
    return Win32FileOperations::ReadFile(file, buffer, size, got);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size,
                 DWORD& written) override {
    if (Fails("WriteFile", PathOf(file))) {
      written = 0;
      return FALSE;
    }
    if (DiskFull()) {
      written = 0;
      ::SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    const BOOL result = Win32FileOperations::WriteFile(
        file, data, static_cast<DWORD>(Room(size)), written);
    if (result) Took(written);
    return result;
  }
  BOOL FlushFileBuffers(HANDLE file) override {
    if (Fails("FlushFileBuffers", PathOf(file))) return FALSE;
    return Win32FileOperations::FlushFileBuffers(file);
  }
  BOOL SetEndOfFile(HANDLE file) override {
    if (Fails("SetEndOfFile", PathOf(file))) return FALSE;
    return Win32FileOperations::SetEndOfFile(file);
  }
  BOOL MoveFileExW(const wchar_t* from, const wchar_t* to,
                   DWORD flags) override {
    if (Fails("MoveFileExW", Utf8FromWide(to))) return FALSE;
    return Win32FileOperations::MoveFileExW(from, to, flags);
  }
  BOOL DeleteFileW(const wchar_t* path) override {
    if (Fails("DeleteFileW", Utf8FromWide(path))) return FALSE;
    return Win32FileOperations::DeleteFileW(path);
  }
  DWORD GetSecurityInfo(HANDLE file, PSID& owner,
                        PSECURITY_DESCRIPTOR& descriptor) override {
    const std::string path = PathOf(file);
    if (Fails("GetSecurityInfo", path)) return error;
    const DWORD result =
        Win32FileOperations::GetSecurityInfo(file, owner, descriptor);
    if (result == ERROR_SUCCESS && DisguiseOf(path) == Disguise::kOtherOwner) {
      DWORD size = sizeof(other_user_);
      if (!::CreateWellKnownSid(WinNullSid, nullptr, other_user_, &size))
        return ::GetLastError();
      owner = other_user_;
    }
    return result;
  }
  BOOL SetFileInformationByHandle(HANDLE file,
                                  FILE_DISPOSITION_INFO& info) override {
    if (Fails("SetFileInformationByHandle", PathOf(file))) return FALSE;
    return Win32FileOperations::SetFileInformationByHandle(file, info);
  }
  HANDLE FindFirstFileExW(const wchar_t* pattern,
                          WIN32_FIND_DATAW& found) override {
    if (Fails("FindFirstFileExW", Utf8FromWide(pattern)))
      return INVALID_HANDLE_VALUE;
    const HANDLE search = Win32FileOperations::FindFirstFileExW(pattern, found);
    if (search != INVALID_HANDLE_VALUE) DisguiseListing(found);
    return search;
  }
  BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW& found) override {
    if (Fails("FindNextFileW", "")) return FALSE;
    const BOOL result = Win32FileOperations::FindNextFileW(search, found);
    if (result) DisguiseListing(found);
    return result;
  }
  BOOL FindClose(HANDLE search) override {
    const BOOL result = Win32FileOperations::FindClose(search);
    if (Fails("FindClose", "")) return FALSE;
    return result;
  }

 private:
  // Logs the call and tells whether it is to fail; the last error is set if
  // so, and kept as it was if not.
  bool Fails(const char* name, const std::string& path, DWORD access = 0) {
    const DWORD last_error = ::GetLastError();
    const bool chosen = LogAndChoose({name, path, access});
    ::SetLastError(chosen ? error : last_error);
    return chosen;
  }

  Disguise DisguiseOf(const std::string& path) const {
    const auto found = disguises.find(path.substr(path.rfind('\\') + 1));
    return found == disguises.end() ? Disguise::kNone : found->second;
  }
  void DisguiseListing(WIN32_FIND_DATAW& found) const {
    if (DisguiseOf(Utf8FromWide(found.cFileName)) ==
        Disguise::kReparsePointInListing) {
      found.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }

  std::string PathOf(HANDLE handle) const {
    const auto found = paths_.find(handle);
    return found == paths_.end() ? std::string() : found->second;
  }

  std::map<HANDLE, std::string> paths_;
  BYTE other_user_[SECURITY_MAX_SID_SIZE] = {};
};

}  // namespace reclist
