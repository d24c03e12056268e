// The Windows disk.
//
// The update lock. Every run locks one byte of the list file itself, far
// beyond any content (LockFileEx, exclusive, on a handle that shares
// everything), and holds it until it has saved or given up; that byte lock
// is what keeps any two runs apart. A run that waited for it checks that
// the list's name still leads to the file it locked (the run before it may
// have put a new file there) and starts over on the new file if not. Where
// it can, the run also holds a lock file `.NAME.reclist-lock` beside the
// list, made by it and deleted with its last handle, as runs of earlier
// versions, which know only that lock, look for it. Where anything else
// holds that name (a folder, a link, a file with content or with other
// names, an empty file another program holds open), or the folder takes no
// new files, the run goes on with the byte lock alone: nothing there is
// opened through, changed or deleted. Whoever may open the list for reading
// could take the byte too; such a program could as well keep every run out
// by opening the list without sharing reading, so the byte lock opens no
// new way to hold the list back.
//
// The path is resolved once, when the lock is taken: links are followed to
// the file's final path, the lock file is made in that file's own folder,
// and the save replaces that folder entry and no other, only while it still
// is the file that was read (the same volume and file ID).
//
// The save writes a temporary file beside the list, gives it the list's
// owner, group and DACL (protected from inheritance where the list's is),
// flushes it and renames it over the list (MoveFileExW). Where that
// security cannot be read or set (an owner other than the saver needs a
// privilege), the list file itself is written over instead, which keeps
// all of it.
//
// A list file that another program holds open without delete sharing cannot
// be replaced. When it stays held so for the whole wait, it is overwritten in
// place instead, as the tool did before it replaced files: opened for
// writing with read sharing, written whole, cut to length and flushed. That
// succeeds when the holder shares writing.
//
// Every rewrite in place (no lock file, a security that cannot be kept, a
// holder that shares writing) first writes the whole new content to a redo
// file and flushes it: beside the list, or where the folder takes no new
// file, in the user's own local state folder. A longer content gets its
// room before any byte of the list is written over, so a full disk leaves
// the list as it was. The redo file is removed once the list is flushed;
// every run, holding the lock and before it reads, finishes a redo file of
// its own user that is whole and names this list (volume serial and file
// ID), and removes one that is not whole. Only this user's redo files are
// taken: one another user made could carry any content, and while such a
// file, whole and for this list, is there, the list is not read.
#pragma once

#include <chrono>
#include <cstdint>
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
  // The lock file the run holds besides its byte lock.
  enum class LockFile {
    kNone,
    kMade,  // one this run created, deleted when it is closed
    // One left by a run of another user whose system stopped: held open,
    // but left in its place, as this run did not make it.
    kTakenOver,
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

  // One try at the lock file, and at the list's byte lock.
  enum class LockFileTry {
    kHeld,
    kBusy,        // held by another run, or being let go of
    kAgain,       // a leftover cleared away: try again at once
    kNotToBeHad,  // the folder takes none, or something else has its name
  };
  struct LockFileTries {
    int denied_without_lock_file = 0;
    int gone_when_opened = 0;
    int cleared = 0;
    std::vector<unsigned char> user;
  };
  [[nodiscard]] LockFileTry TryLockFile(const std::wstring& lock_path,
                                        LockFileTries& tries);
  enum class RangeTry { kLocked, kBusy, kFailed };
  // Whether the byte lock, once had, is held, or only seen to be free.
  enum class RangeUse { kHold, kProbe };
  [[nodiscard]] RangeTry TryLockRange(const ListPath& list, RangeUse use);
  // Takes the byte lock on the file read again, after a rename that failed;
  // false where another run has it, or the file there is another.
  [[nodiscard]] bool RetakeRange();
  void ReleaseRange();
  // Writes the new content over the file read, which keeps its security
  // and attributes: first whole to a redo file, then over the list, then
  // the redo file is removed.
  [[nodiscard]] WriteStatus WriteInPlace(std::string_view contents);
  // Where a redo file of the list is kept: beside it, else in the user's
  // own folder for local state, which a writer makes where it is missing.
  enum class StateFolder { kMade, kLookedAt };
  [[nodiscard]] std::vector<std::wstring> RedoPaths(const ListPath& list,
                                                    const Win32FileId& id,
                                                    StateFolder folder);
  [[nodiscard]] bool WriteRedoFile(const Win32FileId& id,
                                   std::string_view contents,
                                   std::wstring& redo_path);
  // Finishes the rewrite of a run killed while it wrote the list over, from
  // this user's whole redo file for this list, and removes redo files that
  // are not whole or are another list's. False where the list could not be
  // finished: it must not be read.
  [[nodiscard]] bool FinishRedo(const ListPath& list);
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
  LockFile lock_file_ = LockFile::kNone;
  void* lock_handle_;
  // The list opened for its byte lock, while the run holds it, and the file
  // it locked last.
  void* range_handle_;
  Win32FileId locked_identity_;
  // The file locked last, and when it was made and last written: a name
  // may come to lead to a new file with the ID of one deleted.
  struct FileStamp {
    Win32FileId id;
    std::uint64_t created = 0;
    std::uint64_t written = 0;
    bool operator==(const FileStamp&) const = default;
  };
  FileStamp locked_stamp_;
  // The file ReadForUpdate resolved and read, while it holds the lock.
  struct ReadList {
    ListPath path;
    Win32FileId identity;
    // Its owner, group and DACL as a self-relative descriptor; empty where
    // they could not be read.
    std::vector<unsigned char> security;
  };
  std::optional<ReadList> read_;
  std::minstd_rand random_;
};

}  // namespace reclist
