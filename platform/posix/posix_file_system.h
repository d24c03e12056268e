// The POSIX disk: an advisory lock held across each run's read and replace,
// and replacement through a temporary file, fsync and rename.
#pragma once

#include <chrono>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/file_operations.h"

namespace reclist {

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(
      std::chrono::milliseconds lock_wait = std::chrono::seconds(30),
      FileOperations& operations = SystemFileOperations());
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
  [[nodiscard]] bool OpenLocked(const std::string& path);
  void ReleaseLock();

  std::chrono::milliseconds lock_wait_;
  FileOperations& ops_;
  int locked_fd_ = -1;
};

// The name a save of the list file called base writes its new content to
// before it takes the list file's place; XXXXXX is filled in to make it new.
[[nodiscard]] std::string TemporaryNamePattern(std::string_view base);

// Whether name is one of those, for the list file called base.
[[nodiscard]] bool IsTemporaryNameFor(std::string_view name,
                                      std::string_view base);

}  // namespace reclist
