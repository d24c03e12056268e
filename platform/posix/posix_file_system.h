// The POSIX disk: an advisory lock held across each run's read and replace,
// and replacement through a temporary file, fsync and rename.
#pragma once

#include <chrono>
#include <string>

#include "platform/file_system.h"

namespace reclist {

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(
      std::chrono::milliseconds lock_wait = std::chrono::seconds(30));
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  [[nodiscard]] PathKind Kind(const std::string& path) override;
  [[nodiscard]] ReadStatus ReadForUpdate(const std::string& path,
                                         std::string& contents) override;
  [[nodiscard]] WriteStatus ReplaceFile(const std::string& path,
                                        std::string_view contents) override;

 private:
  [[nodiscard]] bool OpenLocked(const std::string& path);
  void ReleaseLock();

  std::chrono::milliseconds lock_wait_;
  int locked_fd_ = -1;
};

}  // namespace reclist
