#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>

#include "platform/checked_size.h"
#include "platform/file_system_common.h"
#include "platform/posix/posix_file_system.h"

namespace reclist {

namespace {

// mkostemp fills in exactly six X's.
static_assert(kTemporaryUniqueLength == 6);
constexpr std::string_view kUniquePart = "XXXXXX";

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteAll(FileOperations& ops, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ops.Write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    // Nothing written is as much a failure as an error: retrying would spin.
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a path names, split into its folder and name, with symbolic links
// followed so that replacing it keeps the links.
struct Target {
  std::string path;
  std::string directory;
  std::string base;
};

bool Resolve(FileOperations& ops, const std::string& path, Target& target) {
  if (!ops.RealPath(path.c_str(), target.path)) return false;
  const std::size_t slash = target.path.rfind('/');
  target.directory = slash == 0 ? "/" : target.path.substr(0, slash);
  target.base = target.path.substr(slash + 1);
  return true;
}

void SyncDirectory(FileOperations& ops, const std::string& directory) {
  const int fd =
      ops.Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder; the rename is done either way.
  (void)ops.Fsync(fd);
  (void)ops.Close(fd);
}

// Removes the temporary files that runs killed while saving left beside the
// list file. Only called with the lock held: no other run can be writing one
// of them then. Only the tool's own names, and only files of this user.
// Whatever fails here is left for a later run; it does not concern this one.
void RemoveLeftovers(FileOperations& ops, const Target& target) {
  DIR* directory = ops.OpenDirectory(target.directory.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ops.ReadDirectory(directory)) {
    if (!IsTemporaryNameFor(entry->d_name, target.base)) continue;
    const std::string path = target.directory + "/" + entry->d_name;
    struct stat st {};
    if (ops.Lstat(path.c_str(), st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    (void)ops.Unlink(path.c_str());
  }
  (void)ops.CloseDirectory(directory);
}

// Doubles the room for a file that grew while it was read; false when this
// process cannot hold that much.
bool Grow(std::string& contents) {
  const std::optional<std::size_t> doubled =
      CheckedMultiply(contents.size(), 2);
  if (!doubled || *doubled >= contents.max_size()) return false;
  try {
    contents.resize(*doubled);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::string TemporaryNamePattern(std::string_view base) {
  return TemporaryNamePrefix(base).append(kUniquePart);
}

bool IsTemporaryNameFor(std::string_view name, std::string_view base) {
  const std::string prefix = TemporaryNamePrefix(base);
  return name.starts_with(prefix) &&
         IsTemporaryUniquePart(name.substr(prefix.size()));
}

FileOperations& SystemFileOperations() {
  static FileOperations system;
  return system;
}

PosixFileSystem::PosixFileSystem(std::chrono::milliseconds lock_wait,
                                 FileOperations& operations)
    : lock_wait_(lock_wait), ops_(operations) {}

PosixFileSystem::~PosixFileSystem() { ReleaseLock(); }

PathKind PosixFileSystem::Kind(const std::string& path) {
  struct stat st {};
  if (ops_.Stat(path.c_str(), st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing
                                               : PathKind::kOther;
  }
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

void PosixFileSystem::ReleaseLock() {
  if (locked_fd_ >= 0) (void)ops_.Close(locked_fd_);
  locked_fd_ = -1;
}

bool PosixFileSystem::OpenLocked(const std::string& path) {
  ReleaseLock();
  const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  Backoff backoff(kLockWaitSchedule, static_cast<unsigned>(::getpid()));
  for (;;) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang the
    // run; only a regular file is read.
    const int fd =
        ops_.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened {};
    if (ops_.Fstat(fd, opened) != 0 || !S_ISREG(opened.st_mode)) {
      (void)ops_.Close(fd);
      return false;
    }
    if (ops_.Flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The run that held the lock may have replaced the file meanwhile; the
      // lock then guards a file no longer at the path, so start over at once
      // with the new one, which may well be free.
      struct stat current {};
      if (ops_.Stat(path.c_str(), current) != 0) {
        (void)ops_.Close(fd);
        return false;
      }
      if (SameFile(opened, current)) {
        locked_fd_ = fd;
        return true;
      }
      (void)ops_.Close(fd);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    const bool busy = errno == EWOULDBLOCK || errno == EINTR;
    (void)ops_.Close(fd);
    if (!busy || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(backoff.NextPause());
  }
}

ReadStatus PosixFileSystem::ReadForUpdate(const std::string& path,
                                          std::string& contents) {
  contents.clear();
  if (!OpenLocked(path)) return ReadStatus::kOpenFailed;
  if (Target target; Resolve(ops_, path, target)) RemoveLeftovers(ops_, target);

  // Reads straight into the result, sized from the file's length. The lock
  // is only advisory, so a file that grows meanwhile is still read to its
  // end.
  struct stat st {};
  std::uint64_t size = 0;
  if (ops_.Fstat(locked_fd_, st) == 0 && st.st_size > 0) {
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (!ReserveForListFile(contents, size)) {
    ReleaseLock();
    return ReadStatus::kReadFailed;
  }
  // ReserveForListFile made room for more than size + 1.
  contents.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == contents.size() && !Grow(contents)) {
      contents.clear();
      ReleaseLock();
      return ReadStatus::kReadFailed;
    }
    const ssize_t got = ops_.Read(locked_fd_, contents.data() + filled,
                                  contents.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      contents.clear();
      ReleaseLock();
      return ReadStatus::kReadFailed;
    }
    filled += static_cast<std::size_t>(got);
  }
  contents.resize(filled);
  return ReadStatus::kOk;
}

WriteStatus PosixFileSystem::ReplaceFile(const std::string& path,
                                         std::string_view contents) {
  // Only an existing file is replaced; its folder, owner and mode are taken
  // from it. A list file the user may not write is left alone, as opening it
  // for writing would fail.
  Target target;
  struct stat old {};
  if (!Resolve(ops_, path, target) ||
      ops_.Stat(target.path.c_str(), old) != 0 ||
      ops_.Access(target.path.c_str(), W_OK) != 0) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }

  std::string temp_path =
      target.directory + "/" + TemporaryNamePattern(target.base);
  const int fd = ops_.MakeTemporary(temp_path.data());
  if (fd < 0) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }
  // Keeps the file's owner where allowed (when root saves a user's list),
  // then its permission bits, which a change of owner may have cleared.
  (void)ops_.Fchown(fd, old.st_uid, old.st_gid);
  bool ok = ops_.Fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && WriteAll(ops_, fd, contents);
  ok = ok && ops_.Fsync(fd) == 0;
  ok = ops_.Close(fd) == 0 && ok;
  ok = ok && ops_.Rename(temp_path.c_str(), target.path.c_str()) == 0;
  if (ok) {
    SyncDirectory(ops_, target.directory);
  } else {
    (void)ops_.Unlink(temp_path.c_str());
  }
  ReleaseLock();
  return ok ? WriteStatus::kOk : WriteStatus::kWriteFailed;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace reclist
