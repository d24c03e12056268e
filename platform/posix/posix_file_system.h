// The POSIX disk: the list's folder resolved and opened once, when the run
// takes its update lock; the lock held through a lock file beside the list
// that only those who may write the list can open; and replacement through a
// temporary file in that folder, fsync and rename, where the new file carries
// all the list had, or else a rewrite in place, made safe from a kill by a
// redo file written first.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/access_list.h"
#include "platform/posix/file_operations.h"

namespace reclist {

// The running user's folder for files the tool keeps between runs:
// $XDG_STATE_HOME/reclist, else $HOME/.local/state/reclist; empty where
// neither is set to an absolute path.
[[nodiscard]] std::string UserStateFolder();

class PosixFileSystem : public FileSystem {
 public:
  // state_folder is where the redo file of a rewrite in place is kept when
  // the list's folder takes no new file; empty for none.
  explicit PosixFileSystem(
      std::chrono::milliseconds lock_wait = std::chrono::seconds(30),
      FileOperations& operations = SystemFileOperations(),
      std::string state_folder = UserStateFolder());
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  [[nodiscard]] PathKind Kind(const std::string& path) override;
  [[nodiscard]] ReadStatus ReadForUpdate(const std::string& path,
                                         std::string& contents) override;
  [[nodiscard]] WriteStatus ReplaceFile(const std::string& path,
                                        std::string_view contents) override;
  void ReleaseUpdateLock() override { ReleaseLock(); }

 private:
  // How the run holds the list.
  enum class Hold {
    kNothing,
    // The lock file, and a read lock on the list, which keeps out a run that
    // holds the list through kListWriteLock.
    kLockFile,
    // A write lock on the list, opened for writing, where the lock file
    // cannot be had (a folder the user may not write).
    kListWriteLock,
    // Opened for reading only, and locked by nothing: the user may write
    // neither the folder nor the list, so this run can never save.
    kReadOnly,
  };
  enum class Attempt { kHeld, kBusy, kAgain, kFailed };
  // Where a redo file stands: a folder and a name in it.
  struct RedoPlace {
    int folder = -1;
    std::string name;
    bool own_folder = false;  // the folder was opened for it
  };
  // What became of a redo file that a killed run left.
  enum class Finish { kNone, kFinished, kFailed };

  [[nodiscard]] bool TakeLock(const std::string& path);
  [[nodiscard]] Attempt TryLock(const std::string& path);
  [[nodiscard]] Attempt TryLockFile(const struct stat& list);
  [[nodiscard]] bool StillTheFileRead();
  [[nodiscard]] bool ReadListAccess();
  void SetSideFileRights(int fd, SideGrant grant);
  [[nodiscard]] bool CarriesAllTheListHas(int fd);
  [[nodiscard]] WriteStatus RewriteInPlace(std::string_view contents,
                                           int temporary_fd,
                                           const std::string& temporary);
  [[nodiscard]] bool WriteRedo(std::string_view contents, int temporary_fd,
                               const std::string& temporary, RedoPlace& place);
  void DropRedo(RedoPlace& place);
  [[nodiscard]] int OpenStateFolder(bool create);
  [[nodiscard]] bool TrustsRedoOwner(const struct stat& redo);
  [[nodiscard]] Finish FinishRedoAt(int folder, const std::string& name);
  [[nodiscard]] bool FinishRedo();
  [[nodiscard]] bool OverwriteList(int fd, std::string_view contents);
  void RemoveLeftovers();
  void ReleaseLock();

  std::chrono::milliseconds lock_wait_;
  FileOperations& ops_;
  std::string state_folder_;

  // What the lock was taken on: the path as given, the folder the list lives
  // in once symbolic links are followed, the list's name there, the open
  // list and what it was when locked, and the lock file.
  Hold hold_ = Hold::kNothing;
  std::string path_;
  int folder_fd_ = -1;
  std::string name_;
  int list_fd_ = -1;
  bool list_writable_ = false;  // list_fd_ is open for writing too
  struct stat list_ {};
  // Who may do what with the list: its access list, or its mode's three.
  std::vector<AccessEntry> list_access_;
  int lock_fd_ = -1;
  struct stat lock_ {};
  std::string lock_name_;
};

// The name a save of the list file called base writes its new content to
// before it takes the list file's place; XXXXXX is filled in to make it new.
[[nodiscard]] std::string TemporaryNamePattern(std::string_view base);

// Whether name is one of those, for the list file called base.
[[nodiscard]] bool IsTemporaryNameFor(std::string_view name,
                                      std::string_view base);

// The name of the redo file beside the list called base.
[[nodiscard]] std::string RedoNameBeside(std::string_view base);

}  // namespace reclist
