// The narrow disk interface the list file is read and replaced through.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace reclist {

enum class ReadStatus {
  kOk,
  kOpenFailed,  // the file could not be opened, or not locked in time
  kReadFailed,  // opened, but reading it failed part way
};

enum class WriteStatus {
  kOk,
  kCreateFailed,  // the new content could not even be started
  kWriteFailed,   // writing, flushing or replacing failed; the old file stays
};

enum class PathKind { kMissing, kFile, kOther };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual PathKind Kind(const std::string& path) = 0;

  // Resolves the path once, following symbolic links to the file's own
  // folder and name, takes the exclusive update lock for that file (waiting
  // a bounded time for another run to finish), opens it and reads its whole
  // content. The lock stays held until ReplaceFile has replaced the file or
  // this object is destroyed, so that no other run's change can slip in
  // between. (On POSIX a program that may only read the file cannot take
  // it; on Windows whoever may open the file could, as it could keep every
  // run out anyway by opening the file without sharing reading.) Holding
  // it, the run also clears away what runs killed while saving left behind,
  // and finishes a rewrite in place that a killed run left, before it reads.
  //
  // Only kOk leaves the lock held. After kOpenFailed or kReadFailed no lock
  // is held and contents is empty: the run that shows the read message then
  // does not keep the next run waiting while the user reads it.
  [[nodiscard]] virtual ReadStatus ReadForUpdate(const std::string& path,
                                                 std::string& contents) = 0;

  // Gives up the update lock without replacing the file, for a run that ends
  // without saving, so that the next run need not wait for this one to end.
  virtual void ReleaseUpdateLock() = 0;

  // Replaces the whole content of the file that ReadForUpdate resolved,
  // locked and read, and no other. A path other than the one given to it is
  // refused (kCreateFailed); where the folder entry it resolved to is no
  // longer that file, nothing is replaced (kWriteFailed). The replacement
  // is at once: either the old or the new content is ever seen there, also
  // after a crash; the file keeps its access rights and attributes, as each
  // platform's disk says. (Where a new file cannot carry all the file has,
  // or the folder takes no new file, or on Windows another program holds it
  // open without delete sharing, the file is rewritten in place instead,
  // through a redo file that the next run finishes after a kill; see
  // PosixFileSystem and Win32FileSystem.)
  [[nodiscard]] virtual WriteStatus ReplaceFile(const std::string& path,
                                                std::string_view contents) = 0;
};

}  // namespace reclist

namespace reclist {

// The real disk of the platform the program is built for.
[[nodiscard]] std::unique_ptr<FileSystem> MakeSystemFileSystem();

}  // namespace reclist
