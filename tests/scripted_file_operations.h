// The real system calls, logged, with failures and crashes on cue (see
// FaultScript): the Nth call can fail, once or with every later call of its
// kind, writes can run into a full disk, and the process can be killed at
// chosen steps of a save.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/file_operations.h"
#include "tests/fault_script.h"

namespace reclist {

struct FileCall {
  std::string name;  // the operation, e.g. "openat", "write"
  // What it acted on, as far as known: a name in a folder, a folder's path,
  // or empty.
  std::string path;
};

class ScriptedFileOperations : public FileOperations,
                               public FaultScript<FileCall> {
 public:
  // Steps of a save at which the process can be killed.
  enum class CrashPoint {
    kNone,
    kAfterTemporaryCreated,
    kMidWrite,  // half of the new content written
    kAfterFlush,
    kAfterRename,
  };

  // The errno of an injected failure.
  int error = EIO;

  CrashPoint crash_point = CrashPoint::kNone;

  // The call (counted from 1, as in calls) that the process is killed at,
  // before it is made; 0 for none. With kill_mid_write, a write or pwrite
  // there first writes half its bytes.
  std::size_t kill_at = 0;
  bool kill_mid_write = false;

  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    if (Fails("openat", name)) return -1;
    return Track(FileOperations::OpenAt(folder, name, flags, mode), name);
  }
  int Close(int fd) override {
    // The descriptor is gone even when closing reports an error.
    const std::string path = PathOf(fd);
    fd_paths_.erase(fd);
    const int result = FileOperations::Close(fd);
    if (Fails("close", path)) return -1;
    return result;
  }
  int Fstat(int fd, struct stat& st) override {
    if (Fails("fstat", PathOf(fd))) return -1;
    return FileOperations::Fstat(fd, st);
  }
  int FstatAt(int folder, const char* name, struct stat& st,
              int flags) override {
    if (Fails("fstatat", name)) return -1;
    return FileOperations::FstatAt(folder, name, st, flags);
  }
  int AccessAt(int folder, const char* name, int mode) override {
    if (Fails("faccessat", name)) return -1;
    return FileOperations::AccessAt(folder, name, mode);
  }
  bool ReadLinkAt(int folder, const char* name, std::string& target) override {
    if (Fails("readlinkat", name)) return false;
    return FileOperations::ReadLinkAt(folder, name, target);
  }
  int Flock(int fd, int operation) override {
    if (Fails("flock", PathOf(fd))) return -1;
    return FileOperations::Flock(fd, operation);
  }
  int LockWholeFile(int fd, short type) override {
    if (Fails("fcntl-lock", PathOf(fd))) return -1;
    return FileOperations::LockWholeFile(fd, type);
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) override {
    if (Fails("read", PathOf(fd))) return -1;
    return FileOperations::Read(fd, buffer, size);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    if (Fails("write", PathOf(fd))) return -1;
    if (crash_point == CrashPoint::kMidWrite || KilledHere()) {
      (void)FileOperations::Write(fd, data, size / 2);
      Crash();
    }
    if (DiskFull()) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t written = FileOperations::Write(fd, data, Room(size));
    if (written > 0) Took(static_cast<std::size_t>(written));
    return written;
  }
  ssize_t WriteAt(int fd, const void* data, std::size_t size,
                  off_t offset) override {
    if (Fails("pwrite", PathOf(fd))) return -1;
    if (crash_point == CrashPoint::kMidWrite || KilledHere()) {
      (void)FileOperations::WriteAt(fd, data, size / 2, offset);
      Crash();
    }
    if (DiskFull()) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t written =
        FileOperations::WriteAt(fd, data, Room(size), offset);
    if (written > 0) Took(static_cast<std::size_t>(written));
    return written;
  }
  int Reserve(int fd, off_t length) override {
    if (Fails("fallocate", PathOf(fd))) return -1;
    return FileOperations::Reserve(fd, length);
  }
  int Ftruncate(int fd, off_t length) override {
    if (Fails("ftruncate", PathOf(fd))) return -1;
    return FileOperations::Ftruncate(fd, length);
  }
  int Fsync(int fd) override {
    const std::string path = PathOf(fd);
    if (Fails("fsync", path)) return -1;
    const int result = FileOperations::Fsync(fd);
    if (crash_point == CrashPoint::kAfterFlush && path == temporary_) Crash();
    return result;
  }
  int MakeTemporaryAt(int folder, std::string& name_pattern) override {
    if (Fails("mkostemp", name_pattern)) return -1;
    const int fd = FileOperations::MakeTemporaryAt(folder, name_pattern);
    Track(fd, name_pattern);
    temporary_ = name_pattern;
    if (crash_point == CrashPoint::kAfterTemporaryCreated) Crash();
    return fd;
  }
  int Fchmod(int fd, mode_t mode) override {
    if (Fails("fchmod", PathOf(fd))) return -1;
    return FileOperations::Fchmod(fd, mode);
  }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    if (Fails("fchown", PathOf(fd))) return -1;
    return FileOperations::Fchown(fd, owner, group);
  }
  bool ListAttributes(int fd, std::string& names) override {
    if (Fails("flistxattr", PathOf(fd))) return false;
    return FileOperations::ListAttributes(fd, names);
  }
  bool GetAttribute(int fd, const char* name, std::string& value) override {
    if (Fails("fgetxattr", PathOf(fd))) return false;
    return FileOperations::GetAttribute(fd, name, value);
  }
  int SetAttribute(int fd, const char* name,
                   const std::string& value) override {
    if (Fails("fsetxattr", PathOf(fd))) return -1;
    return FileOperations::SetAttribute(fd, name, value);
  }
  int RemoveAttribute(int fd, const char* name) override {
    if (Fails("fremovexattr", PathOf(fd))) return -1;
    return FileOperations::RemoveAttribute(fd, name);
  }
  int MakeFolderAt(int folder, const char* name, mode_t mode) override {
    if (Fails("mkdirat", name)) return -1;
    return FileOperations::MakeFolderAt(folder, name, mode);
  }
  int RenameAt(int folder, const char* from, const char* to) override {
    if (Fails("renameat", to)) return -1;
    const int result = FileOperations::RenameAt(folder, from, to);
    if (crash_point == CrashPoint::kAfterRename) Crash();
    return result;
  }
  int UnlinkAt(int folder, const char* name) override {
    if (Fails("unlinkat", name)) return -1;
    return FileOperations::UnlinkAt(folder, name);
  }
  DIR* OpenDirectory(int folder) override {
    if (Fails("opendir", PathOf(folder))) return nullptr;
    return FileOperations::OpenDirectory(folder);
  }
  dirent* ReadDirectory(DIR* directory) override {
    if (Fails("readdir", "")) return nullptr;
    return FileOperations::ReadDirectory(directory);
  }
  int CloseDirectory(DIR* directory) override {
    const int result = FileOperations::CloseDirectory(directory);
    if (Fails("closedir", "")) return -1;
    return result;
  }

 private:
  // Logs the call and tells whether it is to fail; errno is set if so.
  bool Fails(const char* name, const std::string& path) {
    const bool chosen = LogAndChoose({name, path});
    if (calls.size() == kill_at && !kill_mid_write) Crash();
    if (!chosen) return false;
    errno = error;
    return true;
  }

  // Whether a write is to be cut in half by the kill.
  [[nodiscard]] bool KilledHere() const {
    return kill_mid_write && calls.size() == kill_at;
  }

  int Track(int fd, const std::string& path) {
    if (fd >= 0) fd_paths_[fd] = path;
    return fd;
  }

  std::string PathOf(int fd) const {
    const auto found = fd_paths_.find(fd);
    return found == fd_paths_.end() ? std::string() : found->second;
  }

  [[noreturn]] static void Crash() {
    std::raise(SIGKILL);
    std::abort();
  }

  std::map<int, std::string> fd_paths_;
  std::string temporary_;
};

}  // namespace reclist
