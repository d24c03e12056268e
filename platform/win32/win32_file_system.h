// The Windows disk. Each run's read and replace is made exclusive by a lock
// file beside the list file, and the list file is replaced through a
// temporary file, FlushFileBuffers and MoveFileExW.
//
// The path is resolved once, when the lock is taken: links are followed to
// the file's final path, the lock file is made in that file's own folder,
// and the save replaces that folder entry and no other, only while it still
// is the file that was read (the same volume and file ID). The lock file is
// deleted only where this run created it. Where anything but a plain empty
// file at that very path holds the lock's name (a folder, a link, a file
// with content or with other names), the run gives up at once, as after a
// lock held too long: nothing there is opened through, changed or deleted.
//
// A list file that another program holds open without delete sharing cannot
// be replaced. When it stays held so for the whole wait, it is overwritten in
// place instead, as the tool did before it replaced files: opened for
// writing with read sharing, written whole, cut to length and flushed. That
// succeeds when the holder shares writing; it is not atomic.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/win32_file_operations.h"

namespace reclist {

// Which file a handle is open on: its volume and its ID on that volume.
struct Win32FileId {
  unsigned long volume = 0;
  unsigned long index_high = 0;
  unsigned long index_low = 0;
  bool operator==(const Win32FileId&) const = default;
};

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
  // Replaces the file that ReadForUpdate resolved, locked and read, whatever
  // the path leads to by now.
  [[nodiscard]] WriteStatus ReplaceFile(const std::string& path,
                                        std::string_view contents) override;
  void ReleaseUpdateLock() override { ReleaseLock(); }

  // The name of the lock file beside the list file. (The temporary files'
  // names are the same on every platform; see file_system_common.h.)
  [[nodiscard]] static std::wstring LockFileName(std::wstring_view list_name);

 private:
  enum class LockState {
    kNone,
    kHeld,  // a lock file this run created, deleted when it is closed
    // A lock file left by a run of another user whose system stopped: held
    // open as the lock, but left in its place, as this run did not make it.
    kHeldTakenOver,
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

  // The list file a path leads to: its final path, links followed and short
  // names made long, split into its folder and its own name.
  struct ListPath {
    std::wstring path;
    std::wstring directory;
    std::wstring name;
  };
  [[nodiscard]] ListPath Resolve(const std::string& utf8_path);

  // What the lock file's name holds, when this run cannot create it.
  enum class LockName {
    kBusy,          // another run's lock, or one being let go of: wait
    kGone,          // listed, but not there when opened
    kCleared,       // a leftover of this user, removed: try again at once
    kTakenOver,     // a leftover of another user, now held as the lock
    kNotALockFile,  // anything else: the run gives up
  };
  [[nodiscard]] LockName LookAtLockName(const std::wstring& lock_path,
                                        const std::vector<unsigned char>& user);

  [[nodiscard]] bool Lock(const ListPath& list);
  void ReleaseLock();
  // Whether the entry at the resolved path is still the file read, by its
  // volume and file ID; a link put there is looked at, not followed.
  [[nodiscard]] bool StillTheFileRead();
  // Removes the temporary files of killed runs beside the list file: only
  // the tool's own names, only plain files at their own path (no folder,
  // link or other reparse point, no file with other names), and only those
  // whose owner is the user this process runs as.
  void RemoveLeftovers(const ListPath& list);
  void RemoveIfPlainFileOf(const std::vector<unsigned char>& user,
                           const std::wstring& path);

  Win32Waits waits_;
  Win32FileOperations& ops_;
  LockState lock_state_ = LockState::kNone;
  void* lock_handle_;
  // The file ReadForUpdate resolved and read, while it holds the lock.
  struct ReadList {
    ListPath path;
    Win32FileId identity;
  };
  std::optional<ReadList> read_;
  std::minstd_rand random_;
};

}  // namespace reclist
