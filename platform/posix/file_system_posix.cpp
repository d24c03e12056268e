#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <thread>

namespace reclist {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a path names, with symbolic links followed, so that replacing it
// keeps the links.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a directory; the rename is done either way.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::chrono::milliseconds lock_wait)
    : lock_wait_(lock_wait) {}

PosixFileSystem::~PosixFileSystem() { ReleaseLock(); }

PathKind PosixFileSystem::Kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing
                                               : PathKind::kOther;
  }
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

void PosixFileSystem::ReleaseLock() {
  if (locked_fd_ >= 0) ::close(locked_fd_);
  locked_fd_ = -1;
}

bool PosixFileSystem::OpenLocked(const std::string& path) {
  ReleaseLock();
  const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  std::minstd_rand jitter(static_cast<unsigned>(::getpid()));
  auto backoff = std::chrono::microseconds(500);
  for (;;) {
    // Non-blocking, so that a FIFO swapped in cannot hang the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The run that held the lock may have replaced the file meanwhile; the
      // lock then guards a file no longer at the path, so start over.
      struct stat current {};
      if (::stat(path.c_str(), &current) == 0 && SameFile(opened, current)) {
        locked_fd_ = fd;
        return true;
      }
      ::close(fd);
      continue;
    }
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    ::close(fd);
    if (!busy || std::chrono::steady_clock::now() >= deadline) return false;
    const auto pause = backoff / 2 + std::chrono::microseconds(
                           jitter() % static_cast<unsigned>(backoff.count()));
    std::this_thread::sleep_for(pause);
    backoff = std::min(backoff * 2, std::chrono::microseconds(50'000));
  }
}

ReadStatus PosixFileSystem::ReadForUpdate(const std::string& path,
                                          std::string& contents) {
  contents.clear();
  if (!OpenLocked(path)) return ReadStatus::kOpenFailed;
  struct stat st {};
  if (::fstat(locked_fd_, &st) == 0 && st.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(locked_fd_, buffer, sizeof buffer);
    if (got == 0) return ReadStatus::kOk;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::kReadFailed;
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

WriteStatus PosixFileSystem::ReplaceFile(const std::string& path,
                                         std::string_view contents) {
  const std::string target = ResolvedPath(path);
  const std::size_t slash = target.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base =
      slash == std::string::npos ? target : target.substr(slash + 1);

  // A list file the user may not write is left alone, as opening it for
  // writing would fail.
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && ::access(target.c_str(), W_OK) != 0) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }

  std::string temp_path = directory + "/." + base + ".reclist-XXXXXX";
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }
  bool ok = !exists || ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, contents);
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp_path.c_str(), target.c_str()) == 0;
  if (ok) {
    SyncDirectory(directory);
  } else {
    ::unlink(temp_path.c_str());
  }
  ReleaseLock();
  return ok ? WriteStatus::kOk : WriteStatus::kWriteFailed;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace reclist
