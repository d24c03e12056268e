// The Windows disk. Each run's read and replace is made exclusive by a lock
// file beside the list file, and the list file is replaced through a
// temporary file, FlushFileBuffers and MoveFileExW.
//
// A list file that another program holds open without delete sharing cannot
// be replaced. When it stays held so for the whole wait, it is overwritten in
// place instead, as the tool did before it replaced files: opened for
// writing with read sharing, written whole, cut to length and flushed. That
// succeeds when the holder shares writing; it is not atomic.
#pragma once

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/win32_file_operations.h"

namespace reclist {

struct Win32Waits {
  // How long a run waits for another run to finish with the same list file.
  std::chrono::milliseconds lock = std::chrono::seconds(30);
  // How long a run keeps trying to open or replace a list file that another
  // program holds open without the sharing needed.
  std::chrono::milliseconds held_file = std::chrono::seconds(2);
};

class Win32FileSystem : public FileSystem {
 public:
  explicit Win32FileSystem(
      Win32Waits waits = {},
      Win32FileOperations& operations = SystemWin32FileOperations());
  ~Win32FileSystem() override;
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

  [[nodiscard]] PathKind Kind(const std::string& path) override;
  [[nodiscard]] ReadStatus ReadForUpdate(const std::string& path,
                                         std::string& contents) override;
  [[nodiscard]] WriteStatus ReplaceFile(const std::string& path,
                                        std::string_view contents) override;
  void ReleaseUpdateLock() override { ReleaseLock(); }

  // The name of the lock file beside the list file. (The temporary files'
  // names are the same on every platform; see file_system_common.h.)
  [[nodiscard]] static std::wstring LockFileName(std::wstring_view list_name);

 private:
  enum class LockState {
    kNone,
    kHeld,
    // The folder takes no lock file, so it takes no new list file either:
    // the file may be read, but never replaced.
    kUnavailable,
  };

  // The errors a file gives while another program holds it open without the
  // sharing asked for; replacing such a file is denied rather than refused.
  enum class HeldErrors { kSharing, kSharingOrDenied };
  [[nodiscard]] static bool IsHeld(unsigned long error, HeldErrors held);
  // Repeats attempt, with pauses, while it fails because the file is held.
  [[nodiscard]] bool KeepTryingWhileHeld(const std::function<bool()>& attempt,
                                         HeldErrors held);

  [[nodiscard]] bool Lock(const std::wstring& directory,
                          const std::wstring& name);
  void ReleaseLock();
  // Removes the temporary files of killed runs beside the list file: only
  // the tool's own names, only plain files (no folder, link or other reparse
  // point), and only those whose owner is the user this process runs as.
  void RemoveLeftovers(const std::wstring& directory, const std::wstring& name);
  void RemoveIfPlainFileOf(const std::vector<unsigned char>& user,
                           const std::wstring& path);

  Win32Waits waits_;
  Win32FileOperations& ops_;
  LockState lock_state_ = LockState::kNone;
  void* lock_handle_;
  std::minstd_rand random_;
};

}  // namespace reclist
