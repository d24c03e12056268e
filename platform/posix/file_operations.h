// The system calls the POSIX disk is made of, behind one small interface.
//
// Each operation is the system call of the same name, with its result and
// errno. The base class performs them directly; tests derive from it to make
// any one of them fail, or to stop the process at any of them, and forward
// the rest to the base. Files are named relative to an open folder, so that
// what a run resolved once stays what it acts on.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace reclist {

class FileOperations {
 public:
  virtual ~FileOperations() = default;

  virtual int OpenAt(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
  }
  virtual int Close(int fd) { return ::close(fd); }
  virtual int Fstat(int fd, struct stat& st) { return ::fstat(fd, &st); }
  virtual int FstatAt(int folder, const char* name, struct stat& st,
                      int flags) {
    return ::fstatat(folder, name, &st, flags);
  }
  virtual int AccessAt(int folder, const char* name, int mode) {
    return ::faccessat(folder, name, mode, 0);
  }
  // The text of the symbolic link, however long; false with errno set.
  virtual bool ReadLinkAt(int folder, const char* name, std::string& target);
  virtual int Flock(int fd, int operation) { return ::flock(fd, operation); }
  // Takes a lock of type F_RDLCK or F_WRLCK on the whole file without
  // waiting, owned by the open file (not the process) where the system has
  // such locks; -1 with EAGAIN or EACCES while a conflicting one is held.
  virtual int LockWholeFile(int fd, short type);
  virtual ssize_t Read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
  }
  virtual ssize_t Write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
  }
  virtual ssize_t WriteAt(int fd, const void* data, std::size_t size,
                          off_t offset) {
    return ::pwrite(fd, data, size, offset);
  }
  // Gives the file room for its first length bytes without changing its
  // size or content (fallocate with FALLOC_FL_KEEP_SIZE); -1 with ENOTSUP
  // where the system or file system cannot.
  virtual int Reserve(int fd, off_t length);
  virtual int Ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
  }
  virtual int Fsync(int fd) { return ::fsync(fd); }
  // Creates a new file in folder, named from name_pattern, whose last six
  // X's it fills in, and opens it for reading and writing, like mkostemp.
  virtual int MakeTemporaryAt(int folder, std::string& name_pattern);
  virtual int Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
  virtual int Fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
  }
  // The names of the file's extended attributes, each ended by a NUL;
  // false with errno set.
  virtual bool ListAttributes(int fd, std::string& names);
  // The value of one; false with errno set.
  virtual bool GetAttribute(int fd, const char* name, std::string& value);
  virtual int SetAttribute(int fd, const char* name, const std::string& value) {
    return ::fsetxattr(fd, name, value.data(), value.size(), 0);
  }
  virtual int RemoveAttribute(int fd, const char* name) {
    return ::fremovexattr(fd, name);
  }
  virtual int MakeFolderAt(int folder, const char* name, mode_t mode) {
    return ::mkdirat(folder, name, mode);
  }
  virtual int RenameAt(int folder, const char* from, const char* to) {
    return ::renameat(folder, from, folder, to);
  }
  virtual int UnlinkAt(int folder, const char* name) {
    return ::unlinkat(folder, name, 0);
  }
  // The entries of an open folder, read through a descriptor of its own.
  virtual DIR* OpenDirectory(int folder);
  // nullptr at the end, and on failure with errno set.
  virtual dirent* ReadDirectory(DIR* directory) { return ::readdir(directory); }
  virtual int CloseDirectory(DIR* directory) { return ::closedir(directory); }
};

// The operations as the system performs them.
[[nodiscard]] FileOperations& SystemFileOperations();

}  // namespace reclist
