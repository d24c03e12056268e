#include "platform/win32/win32_file_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/checked_size.h"
#include "platform/file_system_common.h"
#include "platform/redo_journal.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_text.h"

namespace reclist {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for another program to let go of the list file. It starts with
// longer steps than the lock wait: programs hold files longer than a run.
constexpr BackoffSchedule kHeldFileSchedule{std::chrono::microseconds(10'000),
                                            std::chrono::microseconds(100'000)};

// The byte of the list file that every run locks for as long as it holds
// the update lock: far beyond any content ("reclist" and a zero byte, below
// 2^63 so that every file system and Wine's own locks take it), so that
// the lock never stands in the way of reading or writing the list.
constexpr std::uint64_t kUpdateLockOffset = 0x7265636C69737400ULL;

// How long a run without the lock file waits to look at the byte lock again
// before it holds it: longer than a renaming run takes to take it back.
constexpr std::chrono::microseconds kSecondLookDelay(100'000);
// And how long, where the lock file's name is held open: longer than one
// run holds the byte lock between its two moments without it.
constexpr std::chrono::microseconds kHeldNameSpan(1'000'000);

// A handle that is closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(Win32FileOperations& ops,
                  HANDLE handle = INVALID_HANDLE_VALUE)
      : ops_(&ops), handle_(handle) {}
  ~Handle() { (void)Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    (void)Close();
    ops_ = other.ops_;
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    return *this;
  }

  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }
  // Hands the handle over to the caller, who closes it.
  [[nodiscard]] HANDLE Release() {
    return std::exchange(handle_, INVALID_HANDLE_VALUE);
  }
  [[nodiscard]] bool Close() {
    if (!valid()) return true;
    return ops_->CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  Win32FileOperations* ops_;
  HANDLE handle_;
};

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The full path, in the form that is not limited to MAX_PATH characters.
std::wstring ExtendedPath(Win32FileOperations& ops, const std::wstring& path) {
  const DWORD size = ops.GetFullPathNameW(path.c_str(), 0, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = ops.GetFullPathNameW(path.c_str(), size, full.data());
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path a handle is open on, as the system names it now: the final path,
// links followed, in the form that is not limited to MAX_PATH characters.
std::optional<std::wstring> FinalPathOf(Win32FileOperations& ops, HANDLE file) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ops.GetFinalPathNameByHandleW(
        file, final_path.data(), static_cast<DWORD>(final_path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final_path.size()) {
      final_path.resize(length);
      return final_path;
    }
    final_path.resize(length);
  }
}

// The path of the file a handle is open on, from its volume's root.
std::optional<std::wstring> PathOnVolumeOf(Win32FileOperations& ops,
                                           HANDLE file) {
  // The name's length in bytes, then the name, in blocks of that type.
  constexpr std::size_t kUnits = sizeof(FILE_NAME_INFO) / sizeof(DWORD);
  std::vector<DWORD> buffer(kUnits + 2 * MAX_PATH);
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
    if (ops.GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(),
                                         size)) {
      const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
      const std::size_t length = info->FileNameLength / sizeof(wchar_t);
      if (offsetof(FILE_NAME_INFO, FileName) + length * sizeof(wchar_t) > size)
        return std::nullopt;
      return std::wstring(info->FileName, length);
    }
    if (::GetLastError() != ERROR_MORE_DATA || buffer.size() > (1U << 16))
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether two paths name the same entry. File names ignore case.
bool SamePath(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::optional<Win32FileId> IdOf(Win32FileOperations& ops, HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!ops.GetFileInformationByHandle(file, info)) return std::nullopt;
  return Win32FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh,
                     info.nFileIndexLow};
}

std::uint64_t TimeOf(const FILETIME& time) {
  return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
         time.dwLowDateTime;
}

// Whether a file name is one of the temporary files this tool writes beside
// the list file the prefix belongs to. File names ignore case.
bool IsTemporaryName(std::wstring_view entry, std::wstring_view prefix) {
  if (entry.size() < prefix.size() ||
      ::CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()),
                             prefix.data(), static_cast<int>(prefix.size()),
                             TRUE) != CSTR_EQUAL) {
    return false;
  }
  return IsTemporaryUniquePart(entry.substr(prefix.size()));
}

bool WriteAll(Win32FileOperations& ops, HANDLE file, std::string_view data) {
  constexpr std::size_t kChunk = 1 << 20;
  while (!data.empty()) {
    const auto size = static_cast<DWORD>(std::min(data.size(), kChunk));
    DWORD written = 0;
    if (!ops.WriteFile(file, data.data(), size, written) || written == 0)
      return false;
    data.remove_prefix(written);
  }
  return true;
}

bool SetPosition(Win32FileOperations& ops, HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ops.SetFilePointerEx(file, at) != 0;
}

// How far a rewrite of a file over its old content got.
enum class Overwrite { kDone, kNothingChanged, kChanged };

// Writes contents over the file from its start, cuts it to that length and
// flushes it. A longer content gets its room first, so that a full disk
// fails the rewrite before anything is written over.
Overwrite OverwriteThrough(Win32FileOperations& ops, HANDLE file,
                           std::string_view contents) {
  LARGE_INTEGER size{};
  if (!ops.GetFileSizeEx(file, size)) return Overwrite::kNothingChanged;
  const auto length = static_cast<std::uint64_t>(contents.size());
  if (length > static_cast<std::uint64_t>(size.QuadPart) &&
      !(SetPosition(ops, file, length) && ops.SetEndOfFile(file))) {
    return Overwrite::kNothingChanged;
  }
  if (SetPosition(ops, file, 0) && WriteAll(ops, file, contents) &&
      ops.SetEndOfFile(file) && ops.FlushFileBuffers(file)) {
    return Overwrite::kDone;
  }
  return Overwrite::kChanged;
}

// The redo file of a rewrite in place of the list NAME is RedoFileNameFor
// beside the list, or, where the folder takes no new file, the list's
// volume serial and file ID in hex and ".redo" in the user's own folder
// for local state, under "reclist".

// What names the list in its redo file: its volume serial and file ID.
std::string RedoIdentity(const Win32FileId& id) {
  std::string bytes;
  for (const unsigned long part : {id.volume, id.index_high, id.index_low}) {
    PutNumber(bytes, part, 4);
  }
  return bytes;
}

// Whether the user may change the list file. A read-only file, or one the
// user may not write, is left alone.
bool MayChange(Win32FileOperations& ops, const std::wstring& path,
               DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
  const Handle probe(ops,
                     ops.CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
  // A program holding the file open is waited for when the file is replaced.
  return probe.valid() || ::GetLastError() != ERROR_ACCESS_DENIED;
}

// What a file this run may remove or take over is not: a folder, a link or
// other reparse point, a device.
constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY |
                            FILE_ATTRIBUTE_REPARSE_POINT |
                            FILE_ATTRIBUTE_DEVICE;

// Whether a handle opened at path, without following a reparse point, is a
// plain file that the path itself names, with no other name. A system may
// still have followed a link there (Wine shows a Unix symbolic link as a
// plain file, and opens its target), so the path the handle is open on must
// be path itself.
bool IsPlainFileAt(Win32FileOperations& ops, HANDLE file,
                   const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (!ops.GetFileInformationByHandle(file, info) ||
      (info.dwFileAttributes & kNotPlain) != 0 || info.nNumberOfLinks != 1) {
    return false;
  }
  if (const std::optional<std::wstring> final_path = FinalPathOf(ops, file))
    return SamePath(*final_path, path);
  // Where the final path is not to be had (Wine gives none longer than
  // MAX_PATH), the path from the volume's root: path must be that, after
  // "\\?\" and a drive ("X:") or "UNC".
  const std::optional<std::wstring> on_volume = PathOnVolumeOf(ops, file);
  if (!on_volume || !path.starts_with(L"\\\\?\\")) return false;
  const std::wstring_view rest = std::wstring_view(path).substr(4);
  const std::size_t volume_length = rest.size() - on_volume->size();
  return rest.size() > on_volume->size() &&
         SamePath(rest.substr(volume_length), *on_volume) &&
         (SamePath(rest.substr(0, volume_length), L"UNC") ||
          (volume_length == 2 && rest[1] == L':'));
}

// Whether the file's owner is user. Unknown counts as another user.
bool OwnedBy(Win32FileOperations& ops, HANDLE file,
             const std::vector<BYTE>& user) {
  if (user.empty()) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ops.GetSecurityInfo(file, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool own = owner != nullptr && ::IsValidSid(owner) &&
                   ::EqualSid(owner, const_cast<BYTE*>(user.data()));
  ::LocalFree(descriptor);
  return own;
}

// Deletes the file a handle is open on, when its last handle closes.
bool MarkForDeletion(Win32FileOperations& ops, HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ops.SetFileInformationByHandle(file, disposition) != 0;
}

// What of a list's security a save keeps: its owner, its group and its
// DACL. (Its SACL is the auditors', which a run may not even read.)
constexpr SECURITY_INFORMATION kKeptSecurity = OWNER_SECURITY_INFORMATION |
                                               GROUP_SECURITY_INFORMATION |
                                               DACL_SECURITY_INFORMATION;

// The file's owner, group and DACL, as one self-relative descriptor; empty
// where they cannot be read.
std::vector<BYTE> SecurityOf(Win32FileOperations& ops, HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ops.GetSecurityInfo(file, kKeptSecurity, nullptr, nullptr, nullptr,
                          descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<BYTE> security;
  if (descriptor != nullptr && ::IsValidSecurityDescriptor(descriptor)) {
    const auto* bytes = static_cast<const BYTE*>(descriptor);
    security.assign(bytes, bytes + ::GetSecurityDescriptorLength(descriptor));
  }
  ::LocalFree(descriptor);
  return security;
}

// Gives a file the owner, group and DACL of `security`, the DACL protected
// from inheritance where the list's is, so that the file replacing the list
// grants and denies what the list did. False where any part cannot be set:
// an owner other than the saver needs a privilege the saver seldom holds.
bool GiveSecurity(Win32FileOperations& ops, HANDLE file,
                  std::vector<BYTE>& security) {
  if (security.empty()) return false;
  const PSECURITY_DESCRIPTOR descriptor = security.data();
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorGroup(descriptor, &group, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return false;
  }
  SECURITY_INFORMATION parts =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (owner != nullptr) parts |= OWNER_SECURITY_INFORMATION;
  if (group != nullptr) parts |= GROUP_SECURITY_INFORMATION;
  // No DACL present is a null DACL, which grants everyone everything: the
  // new file gets the same.
  return ops.SetSecurityInfo(file, parts, owner, group,
                             present ? dacl : nullptr) == ERROR_SUCCESS;
}

// The security identifier of the user this process runs as, or nothing.
std::vector<BYTE> ProcessUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::vector<BYTE> user;
  if (size >= sizeof(TOKEN_USER) &&
      ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    if (::IsValidSid(sid)) {
      const auto* bytes = static_cast<const BYTE*>(sid);
      user.assign(bytes, bytes + ::GetLengthSid(sid));
    }
  }
  (void)::CloseHandle(token);
  return user;
}

}  // namespace

Win32FileOperations& SystemWin32FileOperations() {
  static Win32FileOperations system;
  return system;
}

Win32FileSystem::Win32FileSystem(Win32Waits waits,
                                 Win32FileOperations& operations)
    : waits_(waits),
      ops_(operations),
      lock_handle_(INVALID_HANDLE_VALUE),
      range_handle_(INVALID_HANDLE_VALUE) {
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  random_.seed(static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761U ^
               static_cast<unsigned>(counter.QuadPart));
}

Win32FileSystem::~Win32FileSystem() { ReleaseLock(); }

std::wstring Win32FileSystem::LockFileName(std::wstring_view list_name) {
  return LockFileNameFor(list_name);
}

bool Win32FileSystem::IsHeld(unsigned long error, HeldErrors held) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (held == HeldErrors::kSharingOrDenied && error == ERROR_ACCESS_DENIED);
}

PathKind Win32FileSystem::Kind(const std::string& path) {
  const std::wstring wide = ExtendedPath(ops_, WideFromUtf8(path));
  DWORD attributes = ops_.GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link counts as what it leads to.
    const Handle file(
        ops_, ops_.CreateFileW(wide.c_str(), 0, kShareAll, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !ops_.GetFileInformationByHandle(file.get(), info)) {
      return PathKind::kMissing;
    }
    attributes = info.dwFileAttributes;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return PathKind::kOther;
  }
  return PathKind::kFile;
}

// Links are followed and short names made long, so that every run reaches
// the same lock file whichever way it names the list file, and so that
// replacing the file keeps a link that leads to it.
Win32FileSystem::ListPath Win32FileSystem::Resolve(
    const std::string& utf8_path) {
  ListPath list;
  list.path = ExtendedPath(ops_, WideFromUtf8(utf8_path));
  const Handle file(
      ops_, ops_.CreateFileW(list.path.c_str(), 0, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS));
  if (file.valid()) {
    if (std::optional<std::wstring> final_path = FinalPathOf(ops_, file.get()))
      list.path = std::move(*final_path);
  }
  const std::size_t slash = list.path.rfind(L'\\');
  list.directory =
      slash == std::wstring::npos ? L"." : list.path.substr(0, slash);
  list.name =
      slash == std::wstring::npos ? list.path : list.path.substr(slash + 1);
  return list;
}

Win32FileSystem::LockName Win32FileSystem::LookAtLockName(
    const std::wstring& lock_path, const std::vector<BYTE>& user) {
  // Without sharing, as a run holds its lock file: a lock file in use does
  // not open. A link is opened as itself, not followed, where the system
  // can; what is opened is only looked at, and deleted or kept as the lock
  // only when it is a plain empty file at that very path.
  Handle file(ops_,
              ops_.CreateFileW(
                  lock_path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, 0,
                  OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return LockName::kGone;
    // Denied: being deleted by the run that let go of it, or not this
    // user's to open.
    return IsHeld(error, HeldErrors::kSharingOrDenied)
               ? LockName::kBusy
               : LockName::kNotALockFile;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsPlainFileAt(ops_, file.get(), lock_path, info) ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) {
    return LockName::kNotALockFile;
  }
  // A lock file nobody holds, left when a system stopped. This user's own
  // is cleared away, so that the lock this run takes is one it makes;
  // another user's (or one that cannot be deleted) stays where it is, held
  // as the lock.
  if (OwnedBy(ops_, file.get(), user) && MarkForDeletion(ops_, file.get()))
    return LockName::kCleared;
  lock_handle_ = file.Release();
  return LockName::kTakenOver;
}

Win32FileSystem::LockFileTry Win32FileSystem::TryLockFile(
    const std::wstring& lock_path, LockFileTries& tries) {
  // Made new, never opened where something is there already, so that the
  // file deleted when the run ends is the one it made. Opened by one handle
  // at a time, and gone with the last handle: it ends with the run, however
  // the run ends.
  const HANDLE lock =
      ops_.CreateFileW(lock_path.c_str(), GENERIC_READ | DELETE, 0, CREATE_NEW,
                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
  if (lock != INVALID_HANDLE_VALUE) {
    lock_handle_ = lock;
    lock_file_ = LockFile::kMade;
    return LockFileTry::kHeld;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
      error != ERROR_ACCESS_DENIED) {
    return IsHeld(error, HeldErrors::kSharing) ? LockFileTry::kBusy
                                               : LockFileTry::kNotToBeHad;
  }
  // Denied while no lock file is there, time and again: the folder takes no
  // new files. (A file being deleted denies even a look at it.)
  const bool lock_file_there =
      error != ERROR_ACCESS_DENIED ||
      ops_.GetFileAttributesW(lock_path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      ::GetLastError() != ERROR_FILE_NOT_FOUND;
  if (!lock_file_there) {
    return ++tries.denied_without_lock_file < 3 ? LockFileTry::kBusy
                                                : LockFileTry::kNotToBeHad;
  }
  if (tries.user.empty()) tries.user = ProcessUser();
  switch (LookAtLockName(lock_path, tries.user)) {
    case LockName::kBusy:
      return LockFileTry::kBusy;
    case LockName::kGone:
      // Let go of between the two looks, time and again: a name that is
      // there but leads nowhere, such as a link to nothing.
      return ++tries.gone_when_opened < 3 ? LockFileTry::kBusy
                                          : LockFileTry::kNotToBeHad;
    case LockName::kCleared:
      // Tried again at once; only if another run takes the name first, time
      // and again, is it waited for.
      return ++tries.cleared < 3 ? LockFileTry::kAgain : LockFileTry::kBusy;
    case LockName::kTakenOver:
      lock_file_ = LockFile::kTakenOver;
      return LockFileTry::kHeld;
    case LockName::kNotALockFile:
      break;
  }
  return LockFileTry::kNotToBeHad;
}

Win32FileSystem::RangeTry Win32FileSystem::TryLockRange(const ListPath& list,
                                                        RangeUse use) {
  // Sharing everything, so that the run holding the lock may still write
  // the list in place. Opened anew for each try and closed when it fails,
  // as no run may rename a file over the list while another has it open.
  Handle file(ops_, ops_.CreateFileW(list.path.c_str(), GENERIC_READ, kShareAll,
                                     OPEN_EXISTING, 0));
  if (!file.valid()) {
    return IsHeld(::GetLastError(), HeldErrors::kSharing) ? RangeTry::kBusy
                                                          : RangeTry::kFailed;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kUpdateLockOffset);
  at.OffsetHigh = static_cast<DWORD>(kUpdateLockOffset >> 32);
  if (!ops_.LockFileEx(file.get(),
                       LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 1,
                       0, at)) {
    return IsHeld(::GetLastError(), HeldErrors::kSharing) ? RangeTry::kBusy
                                                          : RangeTry::kFailed;
  }
  // The run that held the lock meanwhile may have put a new file in the
  // list's place: the lock then is on a file nobody reads any more, and the
  // run starts over on the file there now.
  BY_HANDLE_FILE_INFORMATION info{};
  const std::optional<Win32FileId> locked =
      ops_.GetFileInformationByHandle(file.get(), info)
          ? std::optional<Win32FileId>(Win32FileId{info.dwVolumeSerialNumber,
                                                   info.nFileIndexHigh,
                                                   info.nFileIndexLow})
          : std::nullopt;
  // A look lets go of the list at once: while it is open, no run can
  // rename a file over it.
  if (use == RangeUse::kProbe) (void)file.Close();
  const Handle entry(
      ops_, ops_.CreateFileW(list.path.c_str(), 0, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS));
  const std::optional<Win32FileId> there =
      entry.valid() ? IdOf(ops_, entry.get()) : std::nullopt;
  if (!locked || !there) return RangeTry::kFailed;
  if (*locked != *there) return RangeTry::kBusy;
  locked_identity_ = *locked;
  locked_stamp_ = FileStamp{*locked, TimeOf(info.ftCreationTime),
                            TimeOf(info.ftLastWriteTime)};
  if (use == RangeUse::kHold) range_handle_ = file.Release();
  return RangeTry::kLocked;
}

bool Win32FileSystem::Lock(const ListPath& list) {
  const std::wstring lock_path =
      list.directory + L"\\" + LockFileName(list.name);
  const auto deadline = Clock::now() + waits_.lock;
  Backoff backoff(kLockWaitSchedule, static_cast<unsigned>(random_()));
  LockFileTries tries;
  bool lock_file_to_be_had = true;
  // The looks in a row that found the byte lock free, on one unchanged
  // file, while the run has no lock file.
  int free_looks = 0;
  Clock::time_point first_free{};
  FileStamp free_file;
  int looks_after_deadline = 0;
  bool name_held = false;
  for (;;) {
    if (lock_file_to_be_had && lock_file_ == LockFile::kNone) {
      const LockFileTry tried = TryLockFile(lock_path, tries);
      if (tried == LockFileTry::kAgain) continue;
      if (tried == LockFileTry::kNotToBeHad) lock_file_to_be_had = false;
      name_held = tried == LockFileTry::kBusy;
    }
    auto pause = backoff.NextPause();
    if (lock_file_ != LockFile::kNone) {
      // Only the run holding the lock file renames a file over the list, so
      // no other run can be in the moment of its rename: the byte lock is
      // taken as soon as it is free.
      switch (TryLockRange(list, RangeUse::kHold)) {
        case RangeTry::kLocked:
          return true;
        case RangeTry::kFailed:
          return false;
        case RangeTry::kBusy:
          break;
      }
    } else {
      // Without the lock file. A run that holds it holds the byte lock too,
      // but for the moment of its rename, and taking the byte lock in that
      // moment would make the rename fail: the lock is held only where it is
      // found free at looks a while apart, on a file that did not change
      // meanwhile. Where a lock file's name is held open, by a run or by
      // something that is no run, the looks span longer: a run's lock file
      // goes with its run, a name held by something else stays.
      const int looks_needed = name_held ? 3 : 2;
      const auto span_needed = name_held ? kHeldNameSpan : kSecondLookDelay;
      const RangeTry probe = TryLockRange(list, RangeUse::kProbe);
      if (probe == RangeTry::kFailed) return false;
      if (probe == RangeTry::kLocked) {
        if (free_looks > 0 && free_file == locked_stamp_) {
          ++free_looks;
        } else {
          free_looks = 1;
          first_free = Clock::now();
          free_file = locked_stamp_;
        }
        if (free_looks >= looks_needed &&
            Clock::now() - first_free >= span_needed &&
            TryLockRange(list, RangeUse::kHold) == RangeTry::kLocked &&
            locked_stamp_ == free_file) {
          return true;
        }
        ReleaseRange();
        pause = std::chrono::duration_cast<std::chrono::microseconds>(
            span_needed / (looks_needed - 1));
      } else {
        free_looks = 0;
      }
    }
    if (Clock::now() >= deadline) {
      // Looks that found the lock free are taken to their end, however
      // short the wait.
      if (free_looks == 0 || ++looks_after_deadline > 3) return false;
    }
    std::this_thread::sleep_for(pause);
  }
}

bool Win32FileSystem::RetakeRange() {
  // A waiting run's look at the byte lock ends within moments; a run that
  // took it holds it far longer than these tries.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const RangeTry tried = TryLockRange(read_->path, RangeUse::kHold);
    if (tried == RangeTry::kLocked) {
      if (locked_identity_ == read_->identity) return true;
      ReleaseRange();
      return false;
    }
    if (tried == RangeTry::kFailed) return false;
  }
  return false;
}

void Win32FileSystem::ReleaseRange() {
  if (range_handle_ != INVALID_HANDLE_VALUE)
    (void)ops_.CloseHandle(range_handle_);
  range_handle_ = INVALID_HANDLE_VALUE;
}

void Win32FileSystem::ReleaseLock() {
  if (lock_handle_ != INVALID_HANDLE_VALUE)
    (void)ops_.CloseHandle(lock_handle_);
  lock_handle_ = INVALID_HANDLE_VALUE;
  lock_file_ = LockFile::kNone;
  ReleaseRange();
  read_.reset();
}

bool Win32FileSystem::StillTheFileRead() {
  const Handle entry(
      ops_, ops_.CreateFileW(
                read_->path.path.c_str(), 0, kShareAll, OPEN_EXISTING,
                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  return entry.valid() && IdOf(ops_, entry.get()) == read_->identity;
}

void Win32FileSystem::RemoveLeftovers(const ListPath& list) {
  const std::vector<BYTE> user = ProcessUser();
  if (user.empty()) return;
  const std::wstring prefix = TemporaryNamePrefix<wchar_t>(list.name);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ops_.FindFirstFileExW(
      (list.directory + L"\\" + prefix + L"*").c_str(), found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & kNotPlain) != 0) continue;
    if (!IsTemporaryName(found.cFileName, prefix)) continue;
    RemoveIfPlainFileOf(user, list.directory + L"\\" + found.cFileName);
  } while (ops_.FindNextFileW(search, found));
  (void)ops_.FindClose(search);
}

void Win32FileSystem::RemoveIfPlainFileOf(const std::vector<BYTE>& user,
                                          const std::wstring& path) {
  // Only the run holding the lock writes a temporary file, and it holds the
  // file open without delete sharing while it writes, so opening one that
  // is still being written for deletion fails. What is left is a killed
  // run's. The entry itself is opened, not a link's target, and checked and
  // deleted through that one handle, so that nothing put in its place
  // meanwhile is deleted instead.
  const Handle file(
      ops_, ops_.CreateFileW(
                path.c_str(), DELETE | READ_CONTROL, kShareAll, OPEN_EXISTING,
                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  if (!file.valid()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!IsPlainFileAt(ops_, file.get(), path, info) ||
      !OwnedBy(ops_, file.get(), user)) {
    return;
  }
  (void)MarkForDeletion(ops_, file.get());
}

bool Win32FileSystem::KeepTryingWhileHeld(const std::function<bool()>& attempt,
                                          HeldErrors held) {
  const auto deadline = Clock::now() + waits_.held_file;
  Backoff backoff(kHeldFileSchedule, static_cast<unsigned>(random_()));
  for (;;) {
    if (attempt()) return true;
    if (!IsHeld(::GetLastError(), held) || Clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(backoff.NextPause());
  }
}

ReadStatus Win32FileSystem::ReadForUpdate(const std::string& path,
                                          std::string& contents) {
  contents.clear();
  ReleaseLock();
  // Resolved once: the lock, the read and the save all act on this file.
  ListPath list = Resolve(path);
  if (!Lock(list)) {
    ReleaseLock();
    return ReadStatus::kOpenFailed;
  }
  RemoveLeftovers(list);
  // Before anything reads the list: a rewrite a killed run left is finished.
  if (!FinishRedo(list)) {
    ReleaseLock();
    return ReadStatus::kReadFailed;
  }

  // Read sharing only: nobody changes the file while it is read.
  Handle file(ops_);
  (void)KeepTryingWhileHeld(
      [&] {
        file = Handle(ops_, ops_.CreateFileW(list.path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, OPEN_EXISTING,
                                             FILE_FLAG_SEQUENTIAL_SCAN));
        return file.valid();
      },
      HeldErrors::kSharing);
  if (!file.valid() || ops_.GetFileType(file.get()) != FILE_TYPE_DISK) {
    ReleaseLock();
    return ReadStatus::kOpenFailed;
  }
  // Which file was read, for the save to replace only that one. Reads
  // straight into the result, sized from the file's length. Nobody else may
  // write the file while this run holds it open, so the read stops at that
  // length.
  const std::optional<Win32FileId> identity = IdOf(ops_, file.get());
  LARGE_INTEGER length{};
  if (!identity || *identity != locked_identity_ ||
      !ops_.GetFileSizeEx(file.get(), length) ||
      !ReserveForListFile(contents,
                          static_cast<std::uint64_t>(length.QuadPart))) {
    ReleaseLock();
    return ReadStatus::kReadFailed;
  }
  contents.resize(static_cast<std::size_t>(length.QuadPart));
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  std::size_t filled = 0;
  while (filled < contents.size()) {
    DWORD got = 0;
    const auto want =
        static_cast<DWORD>(std::min(contents.size() - filled, kMostAtOnce));
    if (!ops_.ReadFile(file.get(), contents.data() + filled, want, got)) {
      contents.clear();
      ReleaseLock();
      return ReadStatus::kReadFailed;
    }
    if (got == 0) break;
    filled += got;
  }
  contents.resize(filled);
  read_ = ReadList{std::move(list), *identity, SecurityOf(ops_, file.get())};
  return ReadStatus::kOk;
}

WriteStatus Win32FileSystem::ReplaceFile(const std::string& /*path*/,
                                         std::string_view contents) {
  // The lock ends with this call, whatever its outcome.
  struct LockRelease {
    Win32FileSystem& disk;
    ~LockRelease() { disk.ReleaseLock(); }
  } release{*this};

  if (!read_) return WriteStatus::kCreateFailed;
  const ListPath& target = read_->path;
  const DWORD old_attributes = ops_.GetFileAttributesW(target.path.c_str());
  const bool exists = old_attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && !MayChange(ops_, target.path, old_attributes))
    return WriteStatus::kCreateFailed;
  // Without the lock file another run may take the byte lock while this
  // one renames, and make the rename fail: the list is written in place.
  if (lock_file_ == LockFile::kNone) return WriteInPlace(contents);

  const std::wstring temp_prefix =
      target.directory + L"\\" + TemporaryNamePrefix<wchar_t>(target.name);
  std::wstring temp_path;
  Handle temp(ops_);
  for (int attempt = 0; attempt < 16 && !temp.valid(); ++attempt) {
    const std::uint64_t random =
        static_cast<std::uint64_t>(random_()) << 31 | random_();
    temp_path = temp_prefix + TemporaryUniquePart<wchar_t>(random);
    // The maker of a new file is granted what it asks for, so the run may
    // give the file the list's owner and DACL.
    temp = Handle(
        ops_, ops_.CreateFileW(
                  temp_path.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER,
                  FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!temp.valid() && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (!temp.valid()) return WriteStatus::kCreateFailed;
  // The new file takes the list's owner, group and DACL before it holds any
  // content. Where it cannot, the list itself is written over, which keeps
  // all of them.
  if (!GiveSecurity(ops_, temp.get(), read_->security)) {
    (void)temp.Close();
    (void)ops_.DeleteFileW(temp_path.c_str());
    return WriteInPlace(contents);
  }

  bool ok =
      WriteAll(ops_, temp.get(), contents) && ops_.FlushFileBuffers(temp.get());
  ok = temp.Close() && ok;
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (ok && exists && (old_attributes & kKept) != 0) {
    const DWORD fresh = ops_.GetFileAttributesW(temp_path.c_str());
    ok = fresh != INVALID_FILE_ATTRIBUTES &&
         ops_.SetFileAttributesW(
             temp_path.c_str(),
             (fresh & ~FILE_ATTRIBUTE_NORMAL) | (old_attributes & kKept));
  }
  if (!ok) {
    (void)ops_.DeleteFileW(temp_path.c_str());
    return WriteStatus::kWriteFailed;
  }
  // Checked before each attempt: what stands at the path now, when it is not
  // the file read, is replaced by nothing and written over by nothing.
  bool swapped = false;
  bool lock_lost = false;
  DWORD move_error = ERROR_SUCCESS;
  const bool replaced = KeepTryingWhileHeld(
      [&] {
        if (!StillTheFileRead()) {
          swapped = true;
          ::SetLastError(ERROR_FILE_INVALID);
          return false;
        }
        // No file is renamed over one that is open, this run's own handle
        // for the byte lock included: the lock is let go of for the rename.
        // A rename that works thereby shows that no other run took the lock
        // in that moment, as it would hold the list open.
        ReleaseRange();
        if (ops_.MoveFileExW(
                temp_path.c_str(), target.path.c_str(),
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
          return true;
        }
        move_error = ::GetLastError();
        // Refused: a program holds the list open, or another run took the
        // lock in that moment and reads the old content. Only the lock,
        // taken again at once, tells which; where another run has it, this
        // run's change is not saved.
        if (!RetakeRange()) {
          lock_lost = true;
          ::SetLastError(ERROR_FILE_INVALID);
          return false;
        }
        ::SetLastError(move_error);
        return false;
      },
      HeldErrors::kSharingOrDenied);
  if (replaced) return WriteStatus::kOk;
  (void)ops_.DeleteFileW(temp_path.c_str());
  // Held open without delete sharing the whole time: the file cannot be
  // replaced, but a reader that shares writing lets it be overwritten, as
  // the tool always did before it replaced the file.
  if (!swapped && !lock_lost && exists &&
      IsHeld(move_error, HeldErrors::kSharingOrDenied)) {
    return WriteInPlace(contents);
  }
  return WriteStatus::kWriteFailed;
}

std::vector<std::wstring> Win32FileSystem::RedoPaths(const ListPath& list,
                                                     const Win32FileId& id,
                                                     StateFolder folder) {
  std::vector<std::wstring> paths{list.directory + L"\\" +
                                  RedoFileNameFor<wchar_t>(list.name)};
  wchar_t state[MAX_PATH] = {};
  if (FAILED(ops_.SHGetFolderPathW(state))) return paths;
  const std::wstring own =
      ExtendedPath(ops_, std::wstring(state) + L"\\reclist");
  // Made for the user alone, as the folder it is in.
  if (folder == StateFolder::kMade) (void)ops_.CreateDirectoryW(own.c_str());
  std::wstring name;
  constexpr std::wstring_view kHex = L"0123456789abcdef";
  for (const unsigned long part : {id.volume, id.index_high, id.index_low}) {
    for (int shift = 28; shift >= 0; shift -= 4)
      name.push_back(kHex[(part >> shift) & 0xFU]);
  }
  paths.push_back(own + L"\\" + name + L".redo");
  return paths;
}

bool Win32FileSystem::WriteRedoFile(const Win32FileId& id,
                                    std::string_view contents,
                                    std::wstring& redo_path) {
  const std::string identity = RedoIdentity(id);
  const std::string header = RedoHeader(identity, contents);
  const std::string trailer = RedoTrailer(header, contents);
  for (const std::wstring& path :
       RedoPaths(read_->path, id, StateFolder::kMade)) {
    // Made new, so that nothing put at the name is written through.
    Handle redo(ops_, ops_.CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                                       CREATE_NEW, FILE_ATTRIBUTE_HIDDEN));
    if (!redo.valid()) continue;
    bool ok = WriteAll(ops_, redo.get(), header) &&
              WriteAll(ops_, redo.get(), contents) &&
              WriteAll(ops_, redo.get(), trailer) &&
              ops_.FlushFileBuffers(redo.get());
    ok = redo.Close() && ok;
    if (ok) {
      redo_path = path;
      return true;
    }
    (void)ops_.DeleteFileW(path.c_str());
    return false;
  }
  return false;
}

bool Win32FileSystem::FinishRedo(const ListPath& list) {
  std::vector<BYTE> user;
  for (const std::wstring& path :
       RedoPaths(list, locked_identity_, StateFolder::kLookedAt)) {
    const Handle redo(
        ops_, ops_.CreateFileW(
                  path.c_str(), GENERIC_READ | DELETE | READ_CONTROL,
                  FILE_SHARE_READ, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
    if (!redo.valid()) continue;
    if (user.empty()) user = ProcessUser();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsPlainFileAt(ops_, redo.get(), path, info)) continue;
    // Only this user's own redo file is taken: one that another could have
    // made would let anyone who may write the folder write the list.
    const bool own = OwnedBy(ops_, redo.get(), user);
    const std::optional<std::size_t> size =
        CheckedSize(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                    info.nFileSizeLow);
    std::string bytes;
    try {
      if (!size) return false;
      bytes.resize(*size);
    } catch (const std::exception&) {
      return false;
    }
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      DWORD got = 0;
      const auto want = static_cast<DWORD>(
          std::min<std::size_t>(bytes.size() - filled, std::size_t{1} << 30));
      if (!ops_.ReadFile(redo.get(), bytes.data() + filled, want, got))
        return false;
      if (got == 0) break;
      filled += got;
    }
    bytes.resize(filled);
    const DecodedRedo decoded =
        DecodeRedo(bytes, RedoIdentity(locked_identity_));
    if (!own) {
      // Another user's run may have been killed while it wrote the list
      // over: the list is not read while that user's whole redo file for it
      // is there, and that user's next run finishes it.
      if (decoded.check == RedoCheck::kWhole) return false;
      continue;
    }
    if (decoded.check == RedoCheck::kWhole) {
      // A run was killed while it wrote the list over: its new content is
      // written whole before anything reads the list.
      const Handle file(ops_, ops_.CreateFileW(list.path.c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL));
      if (!file.valid() || IdOf(ops_, file.get()) != locked_identity_ ||
          OverwriteThrough(ops_, file.get(), decoded.content) !=
              Overwrite::kDone) {
        return false;
      }
    }
    // Done with, or never whole (the run was killed before it wrote over
    // the list), or left for a file no longer there.
    (void)MarkForDeletion(ops_, redo.get());
  }
  return true;
}

WriteStatus Win32FileSystem::WriteInPlace(std::string_view contents) {
  Handle file(ops_, ops_.CreateFileW(read_->path.path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL));
  // Only the file that was read is written.
  if (!file.valid() || IdOf(ops_, file.get()) != read_->identity)
    return WriteStatus::kWriteFailed;
  // The whole new content is kept first, so that a run killed while it
  // writes over the list leaves what the next run needs to finish it.
  std::wstring redo_path;
  if (!WriteRedoFile(read_->identity, contents, redo_path))
    return WriteStatus::kWriteFailed;
  switch (OverwriteThrough(ops_, file.get(), contents)) {
    case Overwrite::kDone:
      break;
    case Overwrite::kNothingChanged:
      (void)ops_.DeleteFileW(redo_path.c_str());
      return WriteStatus::kWriteFailed;
    case Overwrite::kChanged:
      // The redo file stays: the next run finishes the rewrite.
      return WriteStatus::kWriteFailed;
  }
  (void)file.Close();
  (void)ops_.DeleteFileW(redo_path.c_str());
  return WriteStatus::kOk;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace reclist
