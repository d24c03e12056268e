#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "platform/checked_size.h"
#include "platform/file_system_common.h"
#include "platform/posix/posix_file_system.h"
#include "platform/redo_journal.h"

namespace reclist {

namespace {

static_assert(kTemporaryUniqueLength == 6);
constexpr std::string_view kUniquePart = "XXXXXX";

// How many symbolic links in a row lead to the list before it counts as a
// loop, as the system counts them.
constexpr int kMostLinks = 40;

// The folder a run works in: opened for reading, so that it can be listed
// and flushed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A folder that is only passed through, or one the user may enter but not
// list: opened only to name what is in it.
#ifdef O_PATH
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = kFolderFlags;
#endif
// The list and the lock file: never through a link in their own place, and
// non-blocking, so that a FIFO put there cannot hang the run.
constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Busy(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES ||
         error == EINTR;
}

// Whether an open for writing failed for lack of the right to write.
bool NotAllowed(int error) {
  return error == EACCES || error == EPERM || error == EROFS ||
         error == ETXTBSY;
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

// Writes all of data at offset, by positioned writes that leave the
// file offset alone.
bool WriteAllAt(FileOperations& ops, int fd, std::string_view data,
                off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ops.WriteAt(fd, data.data(), data.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<off_t>(written);
  }
  return true;
}

bool WriteAllFromStart(FileOperations& ops, int fd, std::string_view data) {
  return WriteAllAt(ops, fd, data, 0);
}

// A path cut before its last name: the folder part ("." for none) and the
// name. A path that ends in a slash names a folder: its name is then ".".
struct PathParts {
  std::string folder;
  std::string name;
};

PathParts SplitPath(std::string_view path) {
  if (path.empty()) return {".", ""};
  if (path.back() == '/') return {std::string(path), "."};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

// Opens the folder that part leads to from the folder base (or from the
// root, for an absolute part), following its links as the system would. A
// part too long for one call is opened piece by piece, so that no path is
// too long as long as each of its names fits.
int OpenFolder(FileOperations& ops, int base, std::string_view part) {
  if (part.empty()) part = ".";
  if (part.size() < PATH_MAX) {
    const std::string whole(part);
    const int fd = ops.OpenAt(base, whole.c_str(), kFolderFlags, 0);
    if (fd >= 0 || errno != EACCES) return fd;
    return ops.OpenAt(base, whole.c_str(), kPassFlags, 0);
  }
  std::size_t cut = part.rfind('/', PATH_MAX - 2);
  if (cut == std::string_view::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const std::string head(cut == 0 ? "/" : part.substr(0, cut));
  const int through = ops.OpenAt(base, head.c_str(), kPassFlags, 0);
  if (through < 0) return -1;
  const int fd = OpenFolder(ops, through, part.substr(cut + 1));
  const int error = errno;
  (void)ops.Close(through);
  errno = error;
  return fd;
}

// The list's own folder and name: the folder part of the path opened, and a
// symbolic link in the list's place followed to the folder and name it
// leads to, link by link. entry is what stands under the name found.
struct Located {
  int folder = -1;
  std::string name;
  struct stat entry {};
};

bool Locate(FileOperations& ops, std::string_view path, Located& found) {
  PathParts parts = SplitPath(path);
  if (parts.name.empty()) {
    errno = ENOENT;
    return false;
  }
  found.folder = OpenFolder(ops, AT_FDCWD, parts.folder);
  if (found.folder < 0) return false;
  found.name = std::move(parts.name);
  for (int links = 0;; ++links) {
    if (ops.FstatAt(found.folder, found.name.c_str(), found.entry,
                    AT_SYMLINK_NOFOLLOW) != 0) {
      break;
    }
    if (!S_ISLNK(found.entry.st_mode)) return true;
    std::string target;
    if (links == kMostLinks) {
      errno = ELOOP;
      break;
    }
    if (!ops.ReadLinkAt(found.folder, found.name.c_str(), target)) break;
    PathParts next = SplitPath(target);
    if (next.name.empty()) {
      errno = ENOENT;
      break;
    }
    const int folder = OpenFolder(ops, found.folder, next.folder);
    if (folder < 0) break;
    (void)ops.Close(found.folder);
    found.folder = folder;
    found.name = std::move(next.name);
  }
  const int error = errno;
  (void)ops.Close(found.folder);
  found.folder = -1;
  errno = error;
  return false;
}

// The names in a list of attribute names, each ended by a NUL.
std::vector<std::string> AttributeNames(const std::string& names) {
  std::vector<std::string> split;
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) split.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

bool Unsupported(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Gives the new file the old one's extended attributes, its access control
// list among them, and takes from it any the old one lacks (one inherited
// from the folder). One that cannot be set counts as kept only where the
// new file carries it already (a security label the system gave it alike);
// a file system without extended attributes has none to keep.
bool CopyAttributes(FileOperations& ops, int from, int to) {
  std::string names;
  if (!ops.ListAttributes(from, names)) return Unsupported(errno);
  const std::vector<std::string> wanted = AttributeNames(names);
  for (const std::string& name : wanted) {
    std::string value;
    if (!ops.GetAttribute(from, name.c_str(), value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (ops.SetAttribute(to, name.c_str(), value) == 0) continue;
    std::string given;
    if (ops.GetAttribute(to, name.c_str(), given) && given == value) continue;
    return false;
  }
  if (!ops.ListAttributes(to, names)) return false;
  for (const std::string& name : AttributeNames(names)) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (ops.RemoveAttribute(to, name.c_str()) != 0) return false;
  }
  return true;
}

// Whether this process sees and sets every extended attribute a file may
// carry: the trusted ones only show to a process with the right to set
// them, so it tries to set one on the new file (and takes it away again).
// A file system that has none has none to lose.
bool SeesEveryAttribute(FileOperations& ops, int fd) {
  constexpr const char* kProbe = "trusted.reclist-probe";
  if (ops.SetAttribute(fd, kProbe, std::string()) != 0) {
    return Unsupported(errno);
  }
  return ops.RemoveAttribute(fd, kProbe) == 0;
}

// The bytes that name a list file in its redo file: its device and inode.
std::string RedoIdentity(const struct stat& list) {
  std::string identity;
  PutNumber(identity, static_cast<std::uint64_t>(list.st_dev), 8);
  PutNumber(identity, static_cast<std::uint64_t>(list.st_ino), 8);
  return identity;
}

// The name of a list's redo file in the user's state folder.
std::string RedoNameInStateFolder(const std::string& identity) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string name = "redo-";
  for (const char c : identity) {
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(kHex[byte >> 4U]);
    name.push_back(kHex[byte & 0xFU]);
  }
  return name;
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

// 64 bits that differ from call to call and from process to process, for
// the unique part of a temporary name (splitmix64 over the time, the process
// and a count).
std::uint64_t UniqueBits() {
  static std::atomic<std::uint64_t> count{0};
  timespec now{};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 30U) ^
                    (static_cast<std::uint64_t>(::getpid()) << 20U) ^
                    (++count * 0x9E3779B97F4A7C15ULL);
  x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31U);
}

}  // namespace

bool FileOperations::ReadLinkAt(int folder, const char* name,
                                std::string& target) {
  target.assign(256, '\0');
  for (;;) {
    const ssize_t got =
        ::readlinkat(folder, name, target.data(), target.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return true;
    }
    target.assign(target.size() * 2, '\0');
  }
}

int FileOperations::LockWholeFile(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
#ifdef F_OFD_SETLK
  return ::fcntl(fd, F_OFD_SETLK, &lock);
#else
  // The process's own lock: enough for one run per process.
  return ::fcntl(fd, F_SETLK, &lock);
#endif
}

int FileOperations::Reserve(int fd, off_t length) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
#else
  (void)fd;
  (void)length;
  errno = ENOTSUP;
  return -1;
#endif
}

int FileOperations::MakeTemporaryAt(int folder, std::string& name_pattern) {
  if (!name_pattern.ends_with(kUniquePart)) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t at = name_pattern.size() - kUniquePart.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_pattern.replace(at, kUniquePart.size(),
                         TemporaryUniquePart<char>(UniqueBits()));
    const int fd =
        ::openat(folder, name_pattern.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool FileOperations::ListAttributes(int fd, std::string& names) {
#ifdef __linux__
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // else it grew meanwhile
  }
#else
  (void)fd;
  names.clear();
  errno = ENOTSUP;
  return false;
#endif
}

bool FileOperations::GetAttribute(int fd, const char* name,
                                  std::string& value) {
#ifdef __linux__
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
#else
  (void)fd;
  (void)name;
  value.clear();
  errno = ENOTSUP;
  return false;
#endif
}

DIR* FileOperations::OpenDirectory(int folder) {
  const int fd = ::openat(folder, ".", kFolderFlags);
  if (fd < 0) return nullptr;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    const int error = errno;
    (void)::close(fd);
    errno = error;
  }
  return directory;
}

std::string TemporaryNamePattern(std::string_view base) {
  return TemporaryNamePrefix(base).append(kUniquePart);
}

bool IsTemporaryNameFor(std::string_view name, std::string_view base) {
  const std::string prefix = TemporaryNamePrefix(base);
  return name.starts_with(prefix) &&
         IsTemporaryUniquePart(name.substr(prefix.size()));
}

std::string RedoNameBeside(std::string_view base) {
  return RedoFileNameFor(base);
}

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/reclist";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/reclist";
  }
  return {};
}

FileOperations& SystemFileOperations() {
  static FileOperations system;
  return system;
}

PosixFileSystem::PosixFileSystem(std::chrono::milliseconds lock_wait,
                                 FileOperations& operations,
                                 std::string state_folder)
    : lock_wait_(lock_wait),
      ops_(operations),
      state_folder_(std::move(state_folder)) {}

PosixFileSystem::~PosixFileSystem() { ReleaseLock(); }

PathKind PosixFileSystem::Kind(const std::string& path) {
  const PathParts parts = SplitPath(path);
  struct stat st {};
  bool found = false;
  if (!parts.name.empty()) {
    const int folder = OpenFolder(ops_, AT_FDCWD, parts.folder);
    if (folder >= 0) {
      found = ops_.FstatAt(folder, parts.name.c_str(), st, 0) == 0;
      const int error = errno;
      (void)ops_.Close(folder);
      errno = error;
    }
  } else {
    errno = ENOENT;
  }
  if (!found) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing
                                               : PathKind::kOther;
  }
  return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
}

void PosixFileSystem::ReleaseLock() {
  if (list_fd_ >= 0) (void)ops_.Close(list_fd_);
  if (lock_fd_ >= 0) {
    // Removed while still held, and only while its name leads to it: a run
    // waiting for it finds the name gone or another file there, and opens
    // that anew.
    struct stat named {};
    if (ops_.FstatAt(folder_fd_, lock_name_.c_str(), named,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, lock_)) {
      (void)ops_.UnlinkAt(folder_fd_, lock_name_.c_str());
    }
    (void)ops_.Close(lock_fd_);
  }
  if (folder_fd_ >= 0) (void)ops_.Close(folder_fd_);
  hold_ = Hold::kNothing;
  list_fd_ = -1;
  lock_fd_ = -1;
  folder_fd_ = -1;
  path_.clear();
  name_.clear();
  lock_name_.clear();
  list_access_.clear();
}

// The list's access list, or the three entries of its mode where it has
// none. False where it cannot be read: who may write the list is then not
// known.
bool PosixFileSystem::ReadListAccess() {
  std::string stored;
  if (ops_.GetAttribute(list_fd_, kAccessListAttribute, stored)) {
    if (auto entries = ParseAccessList(stored)) {
      list_access_ = std::move(*entries);
      return true;
    }
    return false;
  }
  if (errno != ENODATA && !Unsupported(errno)) return false;
  list_access_ = AccessOfMode(list_.st_mode);
  return true;
}

// Gives a file this run made beside the list the rights that grant says,
// derived from who may write the list: first owner-only, then the exact
// access list where the file system takes one, else the mode bits where
// they can say it, else owner-only stays.
void PosixFileSystem::SetSideFileRights(int fd, SideGrant grant) {
  struct stat made {};
  if (ops_.Fstat(fd, made) != 0) return;
  const std::vector<AccessEntry> rights =
      SideFileAccess(list_access_, list_.st_uid, list_.st_gid, made.st_uid,
                     made.st_gid, grant);
  (void)ops_.Fchmod(fd, S_IRUSR | S_IWUSR);
  if (ops_.SetAttribute(fd, kAccessListAttribute, EncodeAccessList(rights)) !=
          0 &&
      IsPlainAccess(rights)) {
    (void)ops_.Fchmod(fd, ModeOfAccess(rights));
  }
}

PosixFileSystem::Attempt PosixFileSystem::TryLockFile(const struct stat& list) {
  constexpr int kLockFlags = O_RDWR | kFileFlags;
  for (int tries = 0; tries < 3; ++tries) {
    bool created = false;
    int fd = ops_.OpenAt(folder_fd_, lock_name_.c_str(),
                         kLockFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      created = true;
    } else {
      if (errno != EEXIST) return Attempt::kFailed;
      fd = ops_.OpenAt(folder_fd_, lock_name_.c_str(), kLockFlags, 0);
      // A run that lets go of the lock file removes it; seen gone between
      // the two opens, it is made anew.
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return Attempt::kFailed;
    }
    if (created) {
      // For the list's owner and group where this user may give it them, so
      // that the lock file's rights mean what the list's do; for whoever
      // owns it, they grant only the list's writers.
      if (ops_.Fchown(fd, list.st_uid, list.st_gid) != 0) {
        (void)ops_.Fchown(fd, static_cast<uid_t>(-1), list.st_gid);
      }
      SetSideFileRights(fd, SideGrant::kReadWrite);
    }
    struct stat opened {};
    Attempt result = Attempt::kHeld;
    bool refused = false;
    if (ops_.Fstat(fd, opened) != 0) {
      result = Attempt::kFailed;
    } else if (opened.st_nlink == 0) {
      result = Attempt::kAgain;  // removed by the run that held it
    } else if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
      // Not a lock file this tool would make: not to be relied on.
      result = Attempt::kFailed;
    } else {
      std::string stored;
      std::optional<std::vector<AccessEntry>> rights;
      if (ops_.GetAttribute(fd, kAccessListAttribute, stored)) {
        rights = ParseAccessList(stored);
      } else if (errno == ENODATA || Unsupported(errno)) {
        rights = AccessOfMode(opened.st_mode);
      }
      // One that others than the list's writers could open is refused.
      refused =
          !rights || (opened.st_mode & 07000) != 0 ||
          !GrantsNoMoreThan(
              *rights, SideFileAccess(list_access_, list.st_uid, list.st_gid,
                                      opened.st_uid, opened.st_gid,
                                      SideGrant::kReadWrite));
      if (refused) result = Attempt::kFailed;
    }
    if (result == Attempt::kHeld) {
      if (ops_.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Busy(errno) ? Attempt::kBusy : Attempt::kFailed;
      } else {
        // The run that held it may have removed it meanwhile.
        struct stat named {};
        if (ops_.FstatAt(folder_fd_, lock_name_.c_str(), named,
                         AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(named, opened)) {
          result = Attempt::kAgain;
        }
      }
    } else if (refused && !created && opened.st_size == 0 &&
               opened.st_uid == ::geteuid()) {
      // This user's own lock file, left by a run killed while it held it
      // and refused since, as the list's rights changed: removed and made
      // anew, once no run holds it, and only while its name leads to it.
      struct stat named {};
      if (ops_.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Busy(errno) ? Attempt::kBusy : Attempt::kFailed;
      } else if (ops_.FstatAt(folder_fd_, lock_name_.c_str(), named,
                              AT_SYMLINK_NOFOLLOW) == 0 &&
                 SameFile(named, opened) &&
                 ops_.UnlinkAt(folder_fd_, lock_name_.c_str()) == 0) {
        (void)ops_.Close(fd);
        continue;
      }
    }
    if (result != Attempt::kHeld) {
      (void)ops_.Close(fd);
      return result;
    }
    lock_fd_ = fd;
    lock_ = opened;
    return Attempt::kHeld;
  }
  return Attempt::kFailed;
}

PosixFileSystem::Attempt PosixFileSystem::TryLock(const std::string& path) {
  Located found;
  if (!Locate(ops_, path, found)) return Attempt::kFailed;
  folder_fd_ = found.folder;
  name_ = std::move(found.name);
  path_ = path;
  // Only a regular file is read, and no lock file is made for anything else.
  if (!S_ISREG(found.entry.st_mode)) return Attempt::kFailed;

  // Opened first, for writing where the user may, so that its rights are
  // known before its lock file is made or trusted.
  list_writable_ = true;
  list_fd_ = ops_.OpenAt(folder_fd_, name_.c_str(), O_RDWR | kFileFlags, 0);
  if (list_fd_ < 0 && NotAllowed(errno)) {
    list_writable_ = false;
    list_fd_ = ops_.OpenAt(folder_fd_, name_.c_str(), O_RDONLY | kFileFlags, 0);
  }
  if (list_fd_ < 0) return errno == ELOOP ? Attempt::kAgain : Attempt::kFailed;
  if (ops_.Fstat(list_fd_, list_) != 0 || !S_ISREG(list_.st_mode)) {
    return Attempt::kFailed;
  }
  if (!SameFile(list_, found.entry)) return Attempt::kAgain;
  if (!ReadListAccess()) return Attempt::kFailed;

  lock_name_ = LockFileNameFor<char>(name_);
  const Attempt lock_file = TryLockFile(list_);
  if (lock_file == Attempt::kBusy || lock_file == Attempt::kAgain) {
    return lock_file;
  }
  if (lock_file == Attempt::kHeld) {
    hold_ = Hold::kLockFile;
  } else {
    hold_ = list_writable_ ? Hold::kListWriteLock : Hold::kReadOnly;
  }
  if (hold_ != Hold::kReadOnly &&
      ops_.LockWholeFile(list_fd_, hold_ == Hold::kLockFile
                                       ? static_cast<short>(F_RDLCK)
                                       : static_cast<short>(F_WRLCK)) != 0) {
    return Busy(errno) ? Attempt::kBusy : Attempt::kFailed;
  }
  // A run that held the list may have replaced it meanwhile; the lock then
  // guards a file no longer at the name, so start over with the new one.
  struct stat named {};
  if (ops_.FstatAt(folder_fd_, name_.c_str(), named, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return Attempt::kFailed;
  }
  return SameFile(named, list_) ? Attempt::kHeld : Attempt::kAgain;
}

bool PosixFileSystem::TakeLock(const std::string& path) {
  ReleaseLock();
  const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  Backoff backoff(kLockWaitSchedule, static_cast<unsigned>(::getpid()));
  for (;;) {
    const Attempt attempt = TryLock(path);
    if (attempt == Attempt::kHeld) return true;
    ReleaseLock();
    if (attempt == Attempt::kFailed ||
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    if (attempt == Attempt::kBusy) {
      std::this_thread::sleep_for(backoff.NextPause());
    }
  }
}

// Removes the temporary files that runs killed while saving left beside the
// list file. Only called with the lock held: no other run can be writing one
// of them then. Only the tool's own names, and only files of this user.
// Whatever fails here is left for a later run; it does not concern this one.
// The names are gathered first and removed after the folder is read, so
// that what is removed does not change what the reading finds.
void PosixFileSystem::RemoveLeftovers() {
  DIR* directory = ops_.OpenDirectory(folder_fd_);
  if (directory == nullptr) return;
  std::vector<std::string> leftovers;
  while (const dirent* entry = ops_.ReadDirectory(directory)) {
    if (IsTemporaryNameFor(entry->d_name, name_)) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  (void)ops_.CloseDirectory(directory);
  for (const std::string& leftover : leftovers) {
    struct stat st {};
    if (ops_.FstatAt(folder_fd_, leftover.c_str(), st, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    (void)ops_.UnlinkAt(folder_fd_, leftover.c_str());
  }
}

// Opens the user's state folder, made owner-only where create says so and
// it is missing; -1 where there is none, or one that others could change.
int PosixFileSystem::OpenStateFolder(bool create) {
  if (state_folder_.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd = OpenFolder(ops_, AT_FDCWD, state_folder_);
  if (fd < 0 && errno == ENOENT && create) {
    // Each missing folder on the way, from the first that is missing.
    std::size_t slash = 0;
    while ((slash = state_folder_.find('/', slash + 1)) != std::string::npos) {
      (void)ops_.MakeFolderAt(AT_FDCWD, state_folder_.substr(0, slash).c_str(),
                              S_IRWXU);
    }
    (void)ops_.MakeFolderAt(AT_FDCWD, state_folder_.c_str(), S_IRWXU);
    fd = OpenFolder(ops_, AT_FDCWD, state_folder_);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (ops_.Fstat(fd, st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    (void)ops_.Close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Whether a redo file beside the list was made by someone who may write the
// list: this user, root, the list's owner, a user or group the list lets
// write it (the group only where the folder does not hand its own group to
// every new file), or anyone where all may write it. Another's file at that
// name is not followed.
bool PosixFileSystem::TrustsRedoOwner(const struct stat& redo) {
  if (redo.st_uid == ::geteuid() || redo.st_uid == 0 ||
      redo.st_uid == list_.st_uid) {
    return true;
  }
  const Writers writers = WritersOf(list_access_, list_.st_uid, list_.st_gid);
  if (writers.others || writers.HasUser(redo.st_uid)) return true;
  struct stat folder {};
  return writers.HasGroup(redo.st_gid) && ops_.Fstat(folder_fd_, folder) == 0 &&
         (folder.st_mode & S_ISGID) == 0;
}

// Writes contents over the list from its start, cuts it there and flushes
// it, through fd.
bool PosixFileSystem::OverwriteList(int fd, std::string_view contents) {
  return WriteAllFromStart(ops_, fd, contents) &&
         ops_.Ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
         ops_.Fsync(fd) == 0;
}

// Finishes the rewrite that the redo file at name in folder holds, if it is
// whole and for this list, and removes it. A redo file cut short was never
// begun on the list (the list is written over only once it is flushed), so
// it is only removed, like one for another file; both only when they are
// this user's.
PosixFileSystem::Finish PosixFileSystem::FinishRedoAt(int folder,
                                                      const std::string& name) {
  struct stat entry {};
  if (ops_.FstatAt(folder, name.c_str(), entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Finish::kNone : Finish::kFailed;
  }
  if (!S_ISREG(entry.st_mode) || entry.st_nlink != 1 ||
      !TrustsRedoOwner(entry)) {
    return Finish::kNone;
  }
  const int fd = ops_.OpenAt(folder, name.c_str(), O_RDONLY | kFileFlags, 0);
  if (fd < 0) return Finish::kFailed;
  std::string redo;
  struct stat opened {};
  bool read =
      ops_.Fstat(fd, opened) == 0 && SameFile(opened, entry) &&
      opened.st_size >= 0 &&
      ReserveForListFile(redo, static_cast<std::uint64_t>(opened.st_size));
  if (read) {
    redo.resize(static_cast<std::size_t>(opened.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
      if (filled == redo.size()) break;  // grown: not a whole redo file
      const ssize_t got =
          ops_.Read(fd, redo.data() + filled, redo.size() - filled);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        read = false;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    redo.resize(filled);
  }
  (void)ops_.Close(fd);
  if (!read) return Finish::kFailed;

  const DecodedRedo decoded = DecodeRedo(redo, RedoIdentity(list_));
  if (decoded.check != RedoCheck::kWhole) {
    if (entry.st_uid == ::geteuid()) {
      (void)ops_.UnlinkAt(folder, name.c_str());
    }
    return Finish::kNone;
  }
  // Only a run that may write the list can finish it; until then no run may
  // change it, as its change would be lost to the redo.
  if (hold_ == Hold::kReadOnly) return Finish::kFailed;
  int list = list_fd_;
  if (!list_writable_) {
    list = ops_.OpenAt(folder_fd_, name_.c_str(), O_WRONLY | kFileFlags, 0);
    if (list < 0) return Finish::kFailed;
  }
  struct stat target {};
  bool ok = ops_.Fstat(list, target) == 0 && SameFile(target, list_) &&
            OverwriteList(list, decoded.content);
  if (list != list_fd_) ok = ops_.Close(list) == 0 && ok;
  // Left in place, the redo file would undo later changes: a run that
  // cannot remove it goes no further.
  ok = ok && ops_.UnlinkAt(folder, name.c_str()) == 0;
  if (!ok) return Finish::kFailed;
  (void)ops_.Fsync(folder);
  return ops_.Fstat(list_fd_, list_) == 0 ? Finish::kFinished : Finish::kFailed;
}

// Finishes what a run killed while rewriting the list in place left: the
// redo file beside the list, and this user's in the state folder.
bool PosixFileSystem::FinishRedo() {
  if (FinishRedoAt(folder_fd_, RedoNameBeside(name_)) == Finish::kFailed) {
    return false;
  }
  const int state = OpenStateFolder(false);
  if (state < 0) return true;
  const std::string name = RedoNameInStateFolder(RedoIdentity(list_));
  const Finish finish = FinishRedoAt(state, name);
  // What a run killed before its redo file had its name left: the name, a
  // dot and a unique part. Only this user's runs write in this folder.
  if (DIR* directory = ops_.OpenDirectory(state)) {
    std::vector<std::string> leftovers;
    const std::string prefix = name + ".";
    while (const dirent* entry = ops_.ReadDirectory(directory)) {
      const std::string_view found = entry->d_name;
      if (found.starts_with(prefix) &&
          IsTemporaryUniquePart(found.substr(prefix.size()))) {
        leftovers.emplace_back(found);
      }
    }
    (void)ops_.CloseDirectory(directory);
    for (const std::string& leftover : leftovers) {
      (void)ops_.UnlinkAt(state, leftover.c_str());
    }
  }
  (void)ops_.Close(state);
  return finish != Finish::kFailed;
}

ReadStatus PosixFileSystem::ReadForUpdate(const std::string& path,
                                          std::string& contents) {
  contents.clear();
  if (!TakeLock(path)) return ReadStatus::kOpenFailed;
  if (!FinishRedo()) {
    ReleaseLock();
    return ReadStatus::kOpenFailed;
  }
  RemoveLeftovers();

  // Reads straight into the result, sized from the file's length. The lock
  // is only advisory, so a file that grows meanwhile is still read to its
  // end.
  std::uint64_t size = 0;
  if (list_.st_size > 0) size = static_cast<std::uint64_t>(list_.st_size);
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
    const ssize_t got =
        ops_.Read(list_fd_, contents.data() + filled, contents.size() - filled);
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

bool PosixFileSystem::StillTheFileRead() {
  struct stat named {};
  return ops_.FstatAt(folder_fd_, name_.c_str(), named, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         SameFile(named, list_);
}

// Whether the new file carries all the list had: its owner and group (an
// access list means what it says only for the same ones), every extended
// attribute, its access list among them, and nothing more, and its mode.
// Only then may it take the list's place.
bool PosixFileSystem::CarriesAllTheListHas(int fd) {
  return ops_.Fchown(fd, list_.st_uid, list_.st_gid) == 0 &&
         SeesEveryAttribute(ops_, fd) && CopyAttributes(ops_, list_fd_, fd) &&
         ops_.Fchmod(fd, list_.st_mode & 07777) == 0;
}

// Writes the redo file: beside the list through the temporary file this run
// made there (given the list's group where it may, and read rights only for
// those who may read and write the list), or else in the user's state
// folder, owner-only. It takes its name only once it is whole and flushed.
bool PosixFileSystem::WriteRedo(std::string_view contents, int temporary_fd,
                                const std::string& temporary,
                                RedoPlace& place) {
  const std::string identity = RedoIdentity(list_);
  std::string made = temporary;
  int fd = temporary_fd;
  if (fd >= 0) {
    place.folder = folder_fd_;
    place.name = RedoNameBeside(name_);
    (void)ops_.Fchown(fd, static_cast<uid_t>(-1), list_.st_gid);
    SetSideFileRights(fd, SideGrant::kRead);
  } else {
    place.folder = OpenStateFolder(true);
    if (place.folder < 0) return false;
    place.own_folder = true;
    place.name = RedoNameInStateFolder(identity);
    made = place.name + "." + std::string(kUniquePart);
    fd = ops_.MakeTemporaryAt(place.folder, made);
    if (fd < 0) {
      DropRedo(place);
      return false;
    }
  }
  bool ok = false;
  try {
    const std::string header = RedoHeader(identity, contents);
    const std::string trailer = RedoTrailer(header, contents);
    ok = WriteAll(ops_, fd, header) && WriteAll(ops_, fd, contents) &&
         WriteAll(ops_, fd, trailer);
  } catch (const std::exception&) {
    ok = false;
  }
  ok = ok && ops_.Fsync(fd) == 0;
  ok = ops_.Close(fd) == 0 && ok;
  ok = ok && ops_.RenameAt(place.folder, made.c_str(), place.name.c_str()) == 0;
  if (!ok) {
    (void)ops_.UnlinkAt(place.folder, made.c_str());
    place.name.clear();
    DropRedo(place);
    return false;
  }
  (void)ops_.Fsync(place.folder);
  return true;
}

// Removes the redo file, once the list holds its content or was never
// touched, and lets go of its folder.
void PosixFileSystem::DropRedo(RedoPlace& place) {
  if (!place.name.empty() &&
      ops_.UnlinkAt(place.folder, place.name.c_str()) == 0) {
    (void)ops_.Fsync(place.folder);
  }
  if (place.own_folder) (void)ops_.Close(place.folder);
  place = RedoPlace{};
}

// The list rewritten in its own inode, which keeps all it has: the redo file
// first, whole and flushed, then the room for a longer content, and only
// then the list written over, cut and flushed, and the redo file removed.
// Killed at any step, the next run finds the old content with no redo file,
// or the redo file and finishes the rewrite from it.
WriteStatus PosixFileSystem::RewriteInPlace(std::string_view contents,
                                            int temporary_fd,
                                            const std::string& temporary) {
  const auto give_up_temporary = [&] {
    if (temporary_fd < 0) return;
    (void)ops_.Close(temporary_fd);
    (void)ops_.UnlinkAt(folder_fd_, temporary.c_str());
  };
  int fd = list_fd_;
  if (!list_writable_) {
    fd = ops_.OpenAt(folder_fd_, name_.c_str(), O_WRONLY | kFileFlags, 0);
    if (fd < 0) {
      give_up_temporary();
      return WriteStatus::kCreateFailed;
    }
  }
  // Closed after the flush that the save's outcome rests on.
  const auto done = [&](WriteStatus status) {
    if (fd != list_fd_) (void)ops_.Close(fd);
    return status;
  };
  struct stat opened {};
  if (ops_.Fstat(fd, opened) != 0 || !SameFile(opened, list_) ||
      !StillTheFileRead()) {
    give_up_temporary();
    return done(WriteStatus::kWriteFailed);
  }
  RedoPlace redo;
  if (!WriteRedo(contents, temporary_fd, temporary, redo)) {
    return done(WriteStatus::kWriteFailed);
  }
  // The room for a longer content, so that a full disk stops the save before
  // the old content is written over. Where the file system cannot reserve
  // it, the part past the old end is written first, which takes the room;
  // failing that, the file is cut back to its old end.
  const auto length = static_cast<off_t>(contents.size());
  if (length > opened.st_size && ops_.Reserve(fd, length) != 0) {
    const bool tail_first =
        Unsupported(errno) &&
        WriteAllAt(ops_, fd,
                   contents.substr(static_cast<std::size_t>(opened.st_size)),
                   opened.st_size);
    if (!tail_first) {
      (void)ops_.Ftruncate(fd, opened.st_size);
      DropRedo(redo);
      return done(WriteStatus::kWriteFailed);
    }
  }
  // The list's name must still lead to it, as at the start of the save.
  if (!StillTheFileRead()) {
    DropRedo(redo);
    return done(WriteStatus::kWriteFailed);
  }
  if (!OverwriteList(fd, contents)) {
    // Part of the old content may be written over: the redo file stays, for
    // the next run to finish the rewrite.
    if (redo.own_folder) (void)ops_.Close(redo.folder);
    return done(WriteStatus::kWriteFailed);
  }
  DropRedo(redo);
  return done(WriteStatus::kOk);
}

WriteStatus PosixFileSystem::ReplaceFile(const std::string& path,
                                         std::string_view contents) {
  // Only the file this run locked and read is replaced, and only when the
  // user may write it.
  if (hold_ == Hold::kNothing || path != path_) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }
  // Whatever was put in the read file's place, or took it away, is left
  // alone, as the save would have failed had it come a moment later.
  if (!StillTheFileRead()) {
    ReleaseLock();
    return WriteStatus::kWriteFailed;
  }
  if (hold_ == Hold::kReadOnly ||
      ops_.AccessAt(folder_fd_, name_.c_str(), W_OK) != 0) {
    ReleaseLock();
    return WriteStatus::kCreateFailed;
  }

  std::string temporary = TemporaryNamePattern(name_);
  const int fd = ops_.MakeTemporaryAt(folder_fd_, temporary);
  if (fd < 0) {
    // A folder that takes no new file, with a list the user may write.
    const WriteStatus status = errno == EACCES || errno == EPERM
                                   ? RewriteInPlace(contents, -1, temporary)
                                   : WriteStatus::kCreateFailed;
    ReleaseLock();
    return status;
  }
  // A new file that cannot carry all the list has (another's owner or group,
  // an attribute this user cannot see or set) would take it away from the
  // list: the list is rewritten in place instead, with this file as its
  // redo file.
  if (!CarriesAllTheListHas(fd)) {
    const WriteStatus status = RewriteInPlace(contents, fd, temporary);
    ReleaseLock();
    return status;
  }
  bool ok = WriteAll(ops_, fd, contents);
  ok = ok && ops_.Fsync(fd) == 0;
  ok = ops_.Close(fd) == 0 && ok;
  // The name must still lead to the file read: whatever was put in its
  // place is left alone.
  ok = ok && StillTheFileRead();
  ok = ok && ops_.RenameAt(folder_fd_, temporary.c_str(), name_.c_str()) == 0;
  if (ok) {
    // Some file systems cannot sync a folder; the rename is done either way.
    (void)ops_.Fsync(folder_fd_);
  } else {
    (void)ops_.UnlinkAt(folder_fd_, temporary.c_str());
  }
  ReleaseLock();
  return ok ? WriteStatus::kOk : WriteStatus::kWriteFailed;
}

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace reclist
