// The real Windows calls, logged, with failures on cue (see FaultScript):
// the Nth call can fail, once or with every later call of its kind, and
// writes can run into a full disk. Files can also be shown as what Wine
// cannot make, and names can lead to other files, as links do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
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

  // A file that stands for a link to another file in the same folder. The
  // file at the link's name is the link itself: what a rename over that name
  // replaces, and what is opened where a reparse point is asked for.
  enum class Link {
    kReparsePoint,  // a Windows link: a reparse point, opened as itself
    // A Unix symbolic link as Wine shows it: a plain file, whose target is
    // opened, looked at and deleted even where a reparse point is asked for.
    kFollowedEverywhere,
  };
  struct LinkTo {
    std::string target;  // a file name in the link's folder
    Link kind = Link::kReparsePoint;
  };
  // By the link's file name.
  std::map<std::string, LinkTo> links;

  // Security descriptors (self-relative) shown for files, by file name,
  // in place of their own: what Wine, which keeps no ACLs, cannot make.
  std::map<std::string, std::vector<BYTE>> security;
  // What each SetSecurityInfo was given.
  struct SecuritySet {
    std::string path;
    SECURITY_INFORMATION parts = 0;
    std::vector<BYTE> owner, group, dacl;  // empty where null
  };
  std::vector<SecuritySet> security_set;
  // Whether SetSecurityInfo is performed, or only logged (for descriptors
  // that Wine would turn into odd file modes).
  enum class SetSecurity { kForwarded, kLoggedOnly };
  SetSecurity set_security = SetSecurity::kForwarded;

  static std::vector<BYTE> SidBytes(PSID sid) {
    if (sid == nullptr) return {};
    const auto* bytes = static_cast<const BYTE*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
  }
  static std::vector<BYTE> AclBytes(PACL acl) {
    if (acl == nullptr) return {};
    const auto* bytes = reinterpret_cast<const BYTE*>(acl);
    return {bytes, bytes + acl->AclSize};
  }

  // The user's folder for local state, where not the system's.
  std::string local_state;

  // Fails every call it picks, besides the one the script chose.
  std::function<bool(const Win32Call&)> fails_when;

  // Called with each call before it is made: what another program does
  // meanwhile, at a chosen step.
  std::function<void(const Win32Call&)> before_call;

  HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags) override {
    if (Fails("CreateFileW", Utf8FromWide(path), access))
      return INVALID_HANDLE_VALUE;
    std::wstring opened = path;
    bool as_link = false;
    if (const LinkTo* link = LinkAt(path); link && disposition != CREATE_NEW) {
      // A name that is there, even as a link to nothing, is not made anew.
      if (link->kind == Link::kFollowedEverywhere ||
          (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
        opened = TargetOf(path, *link);
      } else {
        as_link = true;
      }
    }
    const HANDLE handle = Win32FileOperations::CreateFileW(
        opened.c_str(), access, share, disposition, flags);
    const DWORD error_of_call = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
      paths_[handle] = Utf8FromWide(path);
      if (as_link) link_handles_.insert(handle);
    }
    ::SetLastError(error_of_call);
    return handle;
  }
  BOOL CloseHandle(HANDLE handle) override {
    // The handle is gone even when closing reports an error.
    const std::string path = PathOf(handle);
    paths_.erase(handle);
    link_handles_.erase(handle);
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
    if (const LinkTo* link = LinkAt(path)) {
      if (link->kind == Link::kFollowedEverywhere) {
        return Win32FileOperations::GetFileAttributesW(
            TargetOf(path, *link).c_str());
      }
      const DWORD attributes = Win32FileOperations::GetFileAttributesW(path);
      return attributes == INVALID_FILE_ATTRIBUTES
                 ? attributes
                 : attributes | FILE_ATTRIBUTE_REPARSE_POINT;
    }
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
    if (result && (DisguiseOf(path) == Disguise::kReparsePointWhenOpened ||
                   link_handles_.contains(file))) {
      info.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return result;
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                    void* buffer, DWORD size) override {
    if (Fails("GetFileInformationByHandleEx", PathOf(file))) return FALSE;
    return Win32FileOperations::GetFileInformationByHandleEx(file, kind, buffer,
                                                             size);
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
  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER offset) override {
    if (Fails("SetFilePointerEx", PathOf(file))) return FALSE;
    return Win32FileOperations::SetFilePointerEx(file, offset);
  }
  BOOL CreateDirectoryW(const wchar_t* path) override {
    if (Fails("CreateDirectoryW", Utf8FromWide(path))) return FALSE;
    return Win32FileOperations::CreateDirectoryW(path);
  }
  HRESULT SHGetFolderPathW(wchar_t* path) override {
    if (Fails("SHGetFolderPathW", "")) return E_FAIL;
    if (local_state.empty()) return Win32FileOperations::SHGetFolderPathW(path);
    const std::wstring wide = WideFromUtf8(local_state);
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = L'\0';
    return S_OK;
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
  DWORD GetSecurityInfo(HANDLE file, SECURITY_INFORMATION parts, PSID* owner,
                        PSID* group, PACL* dacl,
                        PSECURITY_DESCRIPTOR& descriptor) override {
    const std::string path = PathOf(file);
    if (Fails("GetSecurityInfo", path)) return error;
    if (const auto shown = security.find(path.substr(path.rfind('\\') + 1));
        shown != security.end()) {
      return ShowSecurity(shown->second, owner, group, dacl, descriptor);
    }
    const DWORD result = Win32FileOperations::GetSecurityInfo(
        file, parts, owner, group, dacl, descriptor);
    if (result == ERROR_SUCCESS && owner != nullptr &&
        DisguiseOf(path) == Disguise::kOtherOwner) {
      DWORD size = sizeof(other_user_);
      if (!::CreateWellKnownSid(WinNullSid, nullptr, other_user_, &size))
        return ::GetLastError();
      *owner = other_user_;
    }
    return result;
  }
  DWORD SetSecurityInfo(HANDLE file, SECURITY_INFORMATION parts, PSID owner,
                        PSID group, PACL dacl) override {
    const std::string path = PathOf(file);
    if (Fails("SetSecurityInfo", path)) return error;
    security_set.push_back(
        {path, parts, SidBytes(owner), SidBytes(group), AclBytes(dacl)});
    if (set_security == SetSecurity::kLoggedOnly) return ERROR_SUCCESS;
    return Win32FileOperations::SetSecurityInfo(file, parts, owner, group,
                                                dacl);
  }
  BOOL LockFileEx(HANDLE file, DWORD flags, DWORD length_low, DWORD length_high,
                  OVERLAPPED& at) override {
    if (Fails("LockFileEx", PathOf(file))) return FALSE;
    return Win32FileOperations::LockFileEx(file, flags, length_low, length_high,
                                           at);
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
    if (before_call) before_call({name, path, access});
    const bool chosen = LogAndChoose({name, path, access}) ||
                        (fails_when && fails_when(calls.back()));
    ::SetLastError(chosen ? error : last_error);
    return chosen;
  }

  Disguise DisguiseOf(const std::string& path) const {
    const auto found = disguises.find(path.substr(path.rfind('\\') + 1));
    return found == disguises.end() ? Disguise::kNone : found->second;
  }
  void DisguiseListing(WIN32_FIND_DATAW& found) const {
    const std::string name = Utf8FromWide(found.cFileName);
    const auto link = links.find(name);
    if (DisguiseOf(name) == Disguise::kReparsePointInListing ||
        (link != links.end() && link->second.kind == Link::kReparsePoint)) {
      found.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }

  static std::string NameOf(const std::wstring& path) {
    const std::string utf8 = Utf8FromWide(path);
    return utf8.substr(utf8.rfind('\\') + 1);
  }
  const LinkTo* LinkAt(const std::wstring& path) const {
    const auto found = links.find(NameOf(path));
    return found == links.end() ? nullptr : &found->second;
  }
  static std::wstring TargetOf(const std::wstring& path, const LinkTo& link) {
    return path.substr(0, path.rfind(L'\\') + 1) + WideFromUtf8(link.target);
  }

  // A copy of `shown` for the caller to LocalFree, and its parts.
  static DWORD ShowSecurity(const std::vector<BYTE>& shown, PSID* owner,
                            PSID* group, PACL* dacl,
                            PSECURITY_DESCRIPTOR& descriptor) {
    descriptor = ::LocalAlloc(LMEM_FIXED, shown.size());
    if (descriptor == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::copy(shown.begin(), shown.end(), static_cast<BYTE*>(descriptor));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if ((owner != nullptr &&
         !::GetSecurityDescriptorOwner(descriptor, owner, &defaulted)) ||
        (group != nullptr &&
         !::GetSecurityDescriptorGroup(descriptor, group, &defaulted)) ||
        (dacl != nullptr && !::GetSecurityDescriptorDacl(descriptor, &present,
                                                         dacl, &defaulted))) {
      return ::GetLastError();
    }
    if (dacl != nullptr && !present) *dacl = nullptr;
    return ERROR_SUCCESS;
  }

  std::string PathOf(HANDLE handle) const {
    const auto found = paths_.find(handle);
    return found == paths_.end() ? std::string() : found->second;
  }

  std::map<HANDLE, std::string> paths_;
  // Handles open on a link itself.
  std::set<HANDLE> link_handles_;
  BYTE other_user_[SECURITY_MAX_SID_SIZE] = {};
};

}  // namespace reclist
