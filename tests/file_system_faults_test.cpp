// Whole ADD runs on the real POSIX disk with its system calls failing one by
// one, running into a full disk, or the process killed part way through a
// save: the list file always keeps its old content or gets the new one
// whole, with its mode, the messages say which, and no temporary file stays
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "tests/directory_entries.h"
#include "tests/fault_test_driver.h"
#include "tests/scripted_file_operations.h"

namespace reclist::fault_test {
namespace {

using Call = ScriptedFileOperations::Call;
using CrashPoint = ScriptedFileOperations::CrashPoint;

const std::string kLockName = ".list.txt.reclist-lock";
// An extended attribute the list carries, which the new content must keep.
constexpr const char* kAttribute = "user.reclist-test";
const std::string kAttributeValue = "kept";

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Attribute(const std::string& path) {
  char value[64];
  const ssize_t got = ::getxattr(path.c_str(), kAttribute, value, sizeof value);
  return got < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(got));
}

// Whether the folder's file system keeps user attributes; set by
// PrepareList.
bool attributes_kept = false;

const std::string kRedoName = ".list.txt.reclist-redo";

// The outcome of a failure of each call of an undisturbed run, by the step
// of the run that the call belongs to: looking at the path, opening and
// locking, clearing leftovers away, reading, preparing the new file, giving
// it all the list has, then either writing it and putting it in place, or
// rewriting the list in place through a redo file, and what follows. Whatever
// fails about the lock file leaves the run to lock the list itself instead;
// whatever fails in giving the new file all the list has leaves the run to
// rewrite the list in place.
std::vector<Outcome> OutcomeOfEachCallByStep(const std::vector<Call>& calls) {
  enum class Step {
    kLook,
    kLock,
    kClear,
    kRead,
    kCheck,
    kPrepare,
    kCarry,
    kWrite,
    kInPlace,
    kDone
  };
  Step step = Step::kLook;
  std::vector<Outcome> outcomes;
  for (const Call& call : calls) {
    if (step == Step::kLock && call.name == "opendir") step = Step::kClear;
    if (step == Step::kClear && call.name == "read") step = Step::kRead;
    // The save begins by checking that the name still leads to the file
    // read.
    if (step == Step::kRead && call.name == "fstatat") step = Step::kCheck;
    if (step == Step::kCheck && call.name == "faccessat") step = Step::kPrepare;
    if (step == Step::kCarry && call.name == "write") step = Step::kWrite;
    const bool on_list = call.path == kListName;
    if (step == Step::kCarry &&
        (call.name == "openat" || (call.name == "fstat" && on_list))) {
      step = Step::kInPlace;
    }
    const bool on_temporary = call.path.starts_with(".list.txt.reclist-") &&
                              call.path != kLockName && call.path != kRedoName;
    Outcome outcome = Outcome::kUnnoticed;
    switch (step) {
      case Step::kLook:
        outcome =
            call.name == "close" ? Outcome::kUnnoticed : Outcome::kNotAFile;
        break;
      case Step::kLock:
        outcome =
            call.path == kLockName ? Outcome::kUnnoticed : Outcome::kNotOpened;
        break;
      case Step::kClear:
        outcome = Outcome::kUnnoticed;
        break;
      case Step::kRead:
        outcome = Outcome::kNotRead;
        break;
      case Step::kCheck:
        outcome = Outcome::kNotWritten;
        break;
      case Step::kPrepare:
        outcome = Outcome::kNotStarted;
        break;
      case Step::kCarry:
        outcome = Outcome::kUnnoticed;  // the list is rewritten in place
        break;
      case Step::kWrite:
        outcome = Outcome::kNotWritten;
        break;
      case Step::kInPlace:
        if (call.name == "openat") {
          outcome = Outcome::kNotStarted;
        } else if (on_list &&
                   (call.name == "pwrite" || call.name == "ftruncate" ||
                    call.name == "fsync")) {
          outcome = Outcome::kFinishedByTheNextRun;
        } else if ((on_list &&
                    (call.name == "fstat" || call.name == "fstatat" ||
                     call.name == "fallocate")) ||
                   (on_temporary &&
                    (call.name == "write" || call.name == "fsync" ||
                     call.name == "close")) ||
                   call.name == "renameat") {
          outcome = Outcome::kNotWritten;
        }
        break;
      case Step::kDone:
        outcome = Outcome::kUnnoticed;
        break;
    }
    outcomes.push_back(outcome);
    if (step == Step::kLook && call.name == "close") step = Step::kLock;
    if (call.name == "mkostemp") step = Step::kCarry;
    if (step == Step::kWrite && call.name == "renameat") step = Step::kDone;
    if (step == Step::kInPlace && call.name == "unlinkat") step = Step::kDone;
  }
  return outcomes;
}

struct PosixFaults {
  using Operations = ScriptedFileOperations;
  static constexpr std::string_view kReadCall = "read";

  static std::vector<Outcome> OutcomeOfEachCall(
      const std::vector<Call>& calls) {
    return OutcomeOfEachCallByStep(calls);
  }
  // The user's state folder of the runs: none, unless a test gives one.
  static inline std::string state_folder;
  static PosixFileSystem Disk(Operations& ops, LockWait wait) {
    return PosixFileSystem(wait == LockWait::kNone
                               ? std::chrono::milliseconds(0)
                               : std::chrono::milliseconds(100),
                           ops, state_folder);
  }
  // The list's mode and an extended attribute, which the new content must
  // keep (the attribute where the file system has them).
  static void PrepareList(const std::string& path) {
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    attributes_kept =
        ::setxattr(path.c_str(), kAttribute, kAttributeValue.data(),
                   kAttributeValue.size(), 0) == 0;
    if (!attributes_kept) {
      ASSERT_EQ(errno, ENOTSUP);
    }
  }
  static void ExpectListKept(const std::string& path,
                             const std::string& trace) {
    EXPECT_EQ(Mode(path), 0640u) << trace;
    if (attributes_kept) {
      EXPECT_EQ(Attribute(path), kAttributeValue) << trace;
    }
  }
  // A lock file that could not be removed, or not even locked once made,
  // is removed by the next run that holds it; a redo file is finished and
  // removed by it.
  static bool MayStayForTheNextRun(const std::string& name) {
    return name == kLockName || name == kRedoName;
  }
};

using FileSystemFaultsTest = FaultTest<PosixFaults>;

TEST_F(FileSystemFaultsTest, UndisturbedRunSavesAndClearsLeftovers) {
  ExpectUndisturbedRunSavesAndClearsLeftovers();
}

TEST_F(FileSystemFaultsTest, EachCallFailingOnceOrForGoodLosesNothing) {
  ExpectEachCallFailingOnceOrForGoodLosesNothing();
}

TEST_F(FileSystemFaultsTest, FullDiskKeepsTheOldContent) {
  ExpectFullDiskKeepsTheOldContent();
}

TEST_F(FileSystemFaultsTest, KilledAtAnyStepOfTheSaveLeavesOldOrNewContent) {
  struct Case {
    CrashPoint point;
    const char* name;
    const std::string& content;
  } cases[] = {
      {CrashPoint::kAfterTemporaryCreated,
       "after the temporary file is created", kOld},
      {CrashPoint::kMidWrite, "mid-write", kOld},
      {CrashPoint::kAfterFlush, "after the flush", kOld},
      {CrashPoint::kAfterRename, "after the rename", kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();
    ASSERT_EQ(::unlink((dir + "/" + kLeftover).c_str()), 0);
    std::cout.flush();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScriptedFileOperations ops;
      ops.crash_point = c.point;
      (void)Add(ops);
      ::_exit(0);  // not reached when the crash point is
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Where the run rewrites the list in place (a user who cannot keep
    // every attribute), its last rename gives the redo file its name: the
    // list still holds the old content, and the next run finishes it.
    const auto names = Entries();
    const bool redo =
        std::find(names.begin(), names.end(), kRedoName) != names.end();
    EXPECT_EQ(Content(), redo ? kOld : c.content);
    EXPECT_EQ(Mode(list), 0640u);
    // Killed before the rename, the temporary file is still there; the lock
    // file is, however the run was killed.
    EXPECT_EQ(names.size(),
              c.point == CrashPoint::kAfterRename && !redo ? 2u : 3u);

    // The next run is not kept waiting by the killed one's lock, and clears
    // its temporary file away.
    ExpectNextRunCompletes(c.name);
  }
}

// As a user who may not give a file away: the new file cannot carry the
// list's owner, so the list is rewritten in place, its redo file beside it.
class RewritingInPlace : public ScriptedFileOperations {
 public:
  int Fchown(int fd, uid_t owner, gid_t group) override {
    if (owner != static_cast<uid_t>(-1)) {
      errno = EPERM;
      return -1;
    }
    return ScriptedFileOperations::Fchown(fd, owner, group);
  }
};

// The same in a folder that takes no new file: no lock file, and the redo
// file goes to the user's state folder.
class RewritingInPlaceInAClosedFolder : public RewritingInPlace {
 public:
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) != 0 && name[0] == '.') {
      errno = EACCES;
      return -1;
    }
    return RewritingInPlace::OpenAt(folder, name, flags, mode);
  }
  int MakeTemporaryAt(int folder, std::string& pattern) override {
    if (pattern[0] == '.') {
      errno = EACCES;
      return -1;
    }
    return RewritingInPlace::MakeTemporaryAt(folder, pattern);
  }
};

// Kills a run of Operations at every call of its save, and checks what the
// next run reads: the old content until the redo file has its name, the new
// one from then on.
class RewriteInPlaceTest : public FaultTest<PosixFaults> {
 protected:
  template <typename Operations>
  void ExpectKillsAtEveryStepLoseNothing(const std::string& state);
};

template <typename Operations>
void RewriteInPlaceTest::ExpectKillsAtEveryStepLoseNothing(
    const std::string& state) {
  RewriteInPlaceTest& test = *this;
  test.Prepare();
  Operations undisturbed;
  ASSERT_EQ(test.Add(undisturbed), std::vector<std::string>{});
  ASSERT_EQ(test.Content(), kNew);
  ASSERT_EQ(test.Entries(), std::vector<std::string>{kListName});
  if (!state.empty()) {
    ASSERT_EQ(DirectoryEntries(state), std::vector<std::string>{});
  }
  const std::vector<Call>& calls = undisturbed.calls;
  // The save's calls, from the check that starts it; the redo file takes
  // its name at the one rename, and the list is written over only after.
  std::size_t first = 0;
  std::size_t rename = 0;
  std::size_t overwrite = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (first == 0 && calls[i].name == "faccessat") first = i + 1;
    if (calls[i].name == "renameat") rename = i + 1;
    if (overwrite == 0 && calls[i].name == "pwrite") overwrite = i + 1;
  }
  ASSERT_GT(first, 0U);
  ASSERT_GT(rename, first);
  ASSERT_GT(overwrite, rename);

  std::size_t kills = 0;
  for (std::size_t n = first; n <= calls.size(); ++n) {
    for (const bool mid_write : {false, true}) {
      const bool writes =
          calls[n - 1].name == "write" || calls[n - 1].name == "pwrite";
      if (mid_write && !writes) continue;
      const std::string trace = "killed at call " + std::to_string(n) + " (" +
                                calls[n - 1].name + " " + calls[n - 1].path +
                                (mid_write ? ", half written)" : ")");
      test.Prepare();
      std::cout.flush();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Operations ops;
        ops.kill_at = n;
        ops.kill_mid_write = mid_write;
        (void)test.Add(ops);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << trace;
      ++kills;
      // The next run reads the old content or the new, never a mix: the
      // new once the redo file had its name.
      {
        PosixFileSystem next(std::chrono::milliseconds(0),
                             SystemFileOperations(), state);
        std::string read;
        ASSERT_EQ(next.ReadForUpdate(test.list, read), ReadStatus::kOk)
            << trace;
        EXPECT_EQ(read, n > rename ? kNew : kOld) << trace;
      }
      PosixFaults::ExpectListKept(test.list, trace);
      test.ExpectNextRunCompletes(trace);
      if (!state.empty()) {
        EXPECT_EQ(DirectoryEntries(state), std::vector<std::string>{}) << trace;
      }
    }
  }
  std::cout << "rewrite in place: killed at " << kills << " points\n";
}

TEST_F(RewriteInPlaceTest, KilledAtAnyStepLosesNothing) {
  ExpectKillsAtEveryStepLoseNothing<RewritingInPlace>("");
}

TEST_F(RewriteInPlaceTest, KilledAtAnyStepThroughTheStateFolderLosesNothing) {
  // Made before the runs, so that each makes the same calls.
  const std::string state = dir + "-state";
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  PosixFaults::state_folder = state;
  ExpectKillsAtEveryStepLoseNothing<RewritingInPlaceInAClosedFolder>(state);
  PosixFaults::state_folder.clear();
  (void)std::system(("rm -rf '" + state + "'").c_str());
}

// The folder's file system reserves no room, and the disk is full past the
// list's end: the save fails before a byte of the list is written over.
class NoRoomPastTheEnd : public RewritingInPlace {
 public:
  int Reserve(int, off_t) override {
    errno = EOPNOTSUPP;
    return -1;
  }
  ssize_t WriteAt(int fd, const void* data, std::size_t size,
                  off_t offset) override {
    if (offset > 0) {
      // Half of it reaches the disk, then no more.
      (void)FileOperations::WriteAt(fd, data, size / 2, offset);
      errno = ENOSPC;
      return -1;
    }
    return RewritingInPlace::WriteAt(fd, data, size, offset);
  }
};

TEST_F(FileSystemFaultsTest, AFullDiskThatReservesNoRoomKeepsTheOldContent) {
  Prepare();
  NoRoomPastTheEnd ops;
  EXPECT_EQ(Add(ops), Messages(Outcome::kNotWritten));
  EXPECT_EQ(Content(), kOld);
  PosixFaults::ExpectListKept(list, "no room");
  // No redo file stays: the list was never written over.
  EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
  ExpectNextRunCompletes("after no room");
}

}  // namespace
}  // namespace reclist::fault_test
