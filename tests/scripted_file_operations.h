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
  std::string name;  // the operation, e.g. "open", "write"
  std::string path;  // what it acted on, as far as known; may be empty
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

  int Open(const char* path, int flags) override {
    if (Fails("open", path)) return -1;
    return Track(FileOperations::Open(path, flags), path);
  }
  int Close(int fd) override {
    // The descriptor is gone even when closing reports an error.
    const std::string path = PathOf(fd);
    fd_paths_.erase(fd);
    const int result = FileOperations::Close(fd);
    if (Fails("close", path)) return -1;
    return result;
  }
  int Stat(const char* path, struct stat& st) override {
    if (Fails("stat", path)) return -1;
    return FileOperations::Stat(path, st);
  }
  int Lstat(const char* path, struct stat& st) override {
    if (Fails("lstat", path)) return -1;
    return FileOperations::Lstat(path, st);
  }
  int Fstat(int fd, struct stat& st) override {
    if (Fails("fstat", PathOf(fd))) return -1;
    return FileOperations::Fstat(fd, st);
  }
  int Access(const char* path, int mode) override {
    if (Fails("access", path)) return -1;
    return FileOperations::Access(path, mode);
  }
  bool RealPath(const char* path, std::string& resolved) override {
    if (Fails("realpath", path)) return false;
    return FileOperations::RealPath(path, resolved);
  }
  int Flock(int fd, int operation) override {
    if (Fails("flock", PathOf(fd))) return -1;
    return FileOperations::Flock(fd, operation);
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) override {
    if (Fails("read", PathOf(fd))) return -1;
    return FileOperations::Read(fd, buffer, size);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    if (Fails("write", PathOf(fd))) return -1;
    if (crash_point == CrashPoint::kMidWrite) {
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
  int Fsync(int fd) override {
    const std::string path = PathOf(fd);
    if (Fails("fsync", path)) return -1;
    const int result = FileOperations::Fsync(fd);
    if (crash_point == CrashPoint::kAfterFlush && path == temporary_) Crash();
    return result;
  }
  int MakeTemporary(char* name_pattern) override {
    if (Fails("mkostemp", name_pattern)) return -1;
    const int fd = FileOperations::MakeTemporary(name_pattern);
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
  int Rename(const char* from, const char* to) override {
    if (Fails("rename", to)) return -1;
    const int result = FileOperations::Rename(from, to);
    if (crash_point == CrashPoint::kAfterRename) Crash();
    return result;
  }
  int Unlink(const char* path) override {
    if (Fails("unlink", path)) return -1;
    return FileOperations::Unlink(path);
  }
  DIR* OpenDirectory(const char* path) override {
    if (Fails("opendir", path)) return nullptr;
    return FileOperations::OpenDirectory(path);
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
    if (!LogAndChoose({name, path})) return false;
    errno = error;
    return true;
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
