// The system calls the POSIX disk is made of, behind one small interface.
//
// Each operation is the system call of the same name, with its result and
// errno. The base class performs them directly; tests derive from it to make
// any one of them fail, or to stop the process at any of them, and forward
// the rest to the base.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace reclist {

class FileOperations {
 public:
  virtual ~FileOperations() = default;

  virtual int Open(const char* path, int flags) { return ::open(path, flags); }
  virtual int Close(int fd) { return ::close(fd); }
  virtual int Stat(const char* path, struct stat& st) {
    return ::stat(path, &st);
  }
  virtual int Lstat(const char* path, struct stat& st) {
    return ::lstat(path, &st);
  }
  virtual int Fstat(int fd, struct stat& st) { return ::fstat(fd, &st); }
  virtual int Access(const char* path, int mode) {
    return ::access(path, mode);
  }
  // The path with every symbolic link followed; false with errno set when
  // it cannot be resolved.
  virtual bool RealPath(const char* path, std::string& resolved) {
    char buffer[PATH_MAX];
    if (::realpath(path, buffer) == nullptr) return false;
    resolved = buffer;
    return true;
  }
  virtual int Flock(int fd, int operation) { return ::flock(fd, operation); }
  virtual ssize_t Read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
  }
  virtual ssize_t Write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
  }
  virtual int Fsync(int fd) { return ::fsync(fd); }
  // mkostemp: creates a new file from a name ending in XXXXXX, which it
  // fills in, and opens it for writing.
  virtual int MakeTemporary(char* name_pattern) {
    return ::mkostemp(name_pattern, O_CLOEXEC);
  }
  virtual int Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
  virtual int Fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
  }
  virtual int Rename(const char* from, const char* to) {
    return ::rename(from, to);
  }
  virtual int Unlink(const char* path) { return ::unlink(path); }
  virtual DIR* OpenDirectory(const char* path) { return ::opendir(path); }
  // nullptr at the end, and on failure with errno set.
  virtual dirent* ReadDirectory(DIR* directory) { return ::readdir(directory); }
  virtual int CloseDirectory(DIR* directory) { return ::closedir(directory); }
};

// The operations as the system performs them.
[[nodiscard]] FileOperations& SystemFileOperations();

}  // namespace reclist
