// The Windows calls the Windows disk is made of, behind one small interface.
//
// Each operation is the Windows function of the same name, with its result
// and its last error. The base class performs them directly; tests derive
// from it to make any one of them fail, and forward the rest to the base.
#pragma once

#include "platform/win32/win32_api.h"

namespace reclist {

class Win32FileOperations {
 public:
  virtual ~Win32FileOperations() = default;

  // Without security attributes or a template file, which the disk never
  // passes.
  virtual HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share,
                             DWORD disposition, DWORD flags) {
    return ::CreateFileW(path, access, share, nullptr, disposition, flags,
                         nullptr);
  }
  virtual BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
  virtual DWORD GetFullPathNameW(const wchar_t* path, DWORD size,
                                 wchar_t* buffer) {
    return ::GetFullPathNameW(path, size, buffer, nullptr);
  }
  virtual DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* buffer,
                                          DWORD size, DWORD flags) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, flags);
  }
  virtual DWORD GetFileAttributesW(const wchar_t* path) {
    return ::GetFileAttributesW(path);
  }
  virtual BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
    return ::SetFileAttributesW(path, attributes);
  }
  virtual BOOL GetFileInformationByHandle(HANDLE file,
                                          BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(file, &info);
  }
  virtual BOOL GetFileInformationByHandleEx(HANDLE file,
                                            FILE_INFO_BY_HANDLE_CLASS kind,
                                            void* buffer, DWORD size) {
    return ::GetFileInformationByHandleEx(file, kind, buffer, size);
  }
  virtual DWORD GetFileType(HANDLE file) { return ::GetFileType(file); }
  virtual BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER& size) {
    return ::GetFileSizeEx(file, &size);
  }
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD& got) {
    return ::ReadFile(file, buffer, size, &got, nullptr);
  }
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD size,
                         DWORD& written) {
    return ::WriteFile(file, data, size, &written, nullptr);
  }
  virtual BOOL FlushFileBuffers(HANDLE file) {
    return ::FlushFileBuffers(file);
  }
  virtual BOOL SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }
  // From the file's start.
  virtual BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER offset) {
    return ::SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
  }
  virtual BOOL CreateDirectoryW(const wchar_t* path) {
    return ::CreateDirectoryW(path, nullptr);
  }
  // The user's own folder for local state (CSIDL_LOCAL_APPDATA), in a
  // buffer of MAX_PATH characters.
  virtual HRESULT SHGetFolderPathW(wchar_t* path) {
    return ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr,
                              SHGFP_TYPE_CURRENT, path);
  }
  virtual BOOL MoveFileExW(const wchar_t* from, const wchar_t* to,
                           DWORD flags) {
    return ::MoveFileExW(from, to, flags);
  }
  virtual BOOL DeleteFileW(const wchar_t* path) { return ::DeleteFileW(path); }
  // The parts of the file's security that `parts` names (owner, group,
  // DACL); the descriptor holds them and is the caller's to LocalFree. A
  // part not asked for may be passed as null. An error code, ERROR_SUCCESS
  // when it worked.
  virtual DWORD GetSecurityInfo(HANDLE file, SECURITY_INFORMATION parts,
                                PSID* owner, PSID* group, PACL* dacl,
                                PSECURITY_DESCRIPTOR& descriptor) {
    return ::GetSecurityInfo(file, SE_FILE_OBJECT, parts, owner, group, dacl,
                             nullptr, &descriptor);
  }
  // Sets the parts of the file's security that `parts` names. An error
  // code, ERROR_SUCCESS when it worked.
  virtual DWORD SetSecurityInfo(HANDLE file, SECURITY_INFORMATION parts,
                                PSID owner, PSID group, PACL dacl) {
    return ::SetSecurityInfo(file, SE_FILE_OBJECT, parts, owner, group, dacl,
                             nullptr);
  }
  // Locks `length` bytes from the offset that `at` holds, for this handle.
  virtual BOOL LockFileEx(HANDLE file, DWORD flags, DWORD length_low,
                          DWORD length_high, OVERLAPPED& at) {
    return ::LockFileEx(file, flags, 0, length_low, length_high, &at);
  }
  // Marks the file for deletion when its last handle closes, as DeleteFileW
  // does, but for the very file the handle was opened on.
  virtual BOOL SetFileInformationByHandle(HANDLE file,
                                          FILE_DISPOSITION_INFO& info) {
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &info,
                                        sizeof(info));
  }
  // The basic information, names matched; INVALID_HANDLE_VALUE when nothing
  // matches, as on failure.
  virtual HANDLE FindFirstFileExW(const wchar_t* pattern,
                                  WIN32_FIND_DATAW& found) {
    return ::FindFirstFileExW(pattern, FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  }
  // FALSE at the end, and on failure.
  virtual BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW& found) {
    return ::FindNextFileW(search, &found);
  }
  virtual BOOL FindClose(HANDLE search) { return ::FindClose(search); }
};

// The operations as the system performs them.
[[nodiscard]] Win32FileOperations& SystemWin32FileOperations();

}  // namespace reclist
