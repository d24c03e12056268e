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

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_file_system.h"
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

// The outcome of a failure of each call of an undisturbed run, by the step
// of the run that the call belongs to: looking at the path, opening and
// locking, clearing leftovers away, reading, preparing the new file, writing
// and replacing, and what follows the replacement. Whatever fails about the
// lock file leaves the run to lock the list itself instead.
std::vector<Outcome> OutcomeOfEachCallByStep(const std::vector<Call>& calls) {
  enum class Step {
    kLook,
    kLock,
    kClear,
    kRead,
    kCheck,
    kPrepare,
    kWrite,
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
      case Step::kWrite:
        outcome = Outcome::kNotWritten;
        break;
      case Step::kDone:
        outcome = Outcome::kUnnoticed;
        break;
    }
    // Handing the file to its old owner is only attempted; failing that,
    // the group is kept.
    if (call.name == "fchown") outcome = Outcome::kUnnoticed;
    outcomes.push_back(outcome);
    if (step == Step::kLook && call.name == "close") step = Step::kLock;
    if (call.name == "mkostemp") step = Step::kWrite;
    if (call.name == "renameat") step = Step::kDone;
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
  static PosixFileSystem Disk(Operations& ops, LockWait wait) {
    return PosixFileSystem(wait == LockWait::kNone
                               ? std::chrono::milliseconds(0)
                               : std::chrono::milliseconds(100),
                           ops);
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
  // is removed by the next run that holds it.
  static bool MayStayForTheNextRun(const std::string& name) {
    return name == kLockName;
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

    EXPECT_EQ(Content(), c.content);
    EXPECT_EQ(Mode(list), 0640u);
    // Killed before the rename, the temporary file is still there; the lock
    // file is, however the run was killed.
    EXPECT_EQ(Entries().size(), c.point == CrashPoint::kAfterRename ? 2u : 3u);

    // The next run is not kept waiting by the killed one's lock, and clears
    // its temporary file away.
    ExpectNextRunCompletes(c.name);
  }
}

}  // namespace
}  // namespace reclist::fault_test
