// Whole ADD runs on the real POSIX disk with its system calls failing one by
// one, running into a full disk, or the process killed part way through a
// save: the list file always keeps its old content or gets the new one
// whole, with its mode, the messages say which, and no temporary file stays
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The outcome of a failure of each call of an undisturbed run, by the step
// of the run that the call belongs to: looking at the path, opening and
// locking, clearing leftovers away, reading, preparing the new file, writing
// and replacing, and what follows the replacement.
std::vector<Outcome> OutcomeOfEachCallByStep(const std::vector<Call>& calls) {
  enum class Step { kLook, kLock, kClear, kRead, kPrepare, kWrite, kDone };
  Step step = Step::kLook;
  std::vector<Outcome> outcomes;
  for (const Call& call : calls) {
    if (step == Step::kLook && call.name == "open") step = Step::kLock;
    if (step == Step::kLock && call.name == "realpath") step = Step::kClear;
    if (step == Step::kClear && call.name == "read") step = Step::kRead;
    if (step == Step::kRead && call.name == "realpath") step = Step::kPrepare;
    Outcome outcome = Outcome::kUnnoticed;
    switch (step) {
      case Step::kLook:
        outcome = Outcome::kNotAFile;
        break;
      case Step::kLock:
        outcome = Outcome::kNotOpened;
        break;
      case Step::kClear:
        outcome = Outcome::kUnnoticed;
        break;
      case Step::kRead:
        outcome = Outcome::kNotRead;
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
    // Handing the file to its old owner is only attempted.
    if (call.name == "fchown") outcome = Outcome::kUnnoticed;
    outcomes.push_back(outcome);
    if (call.name == "mkostemp") step = Step::kWrite;
    if (call.name == "rename") step = Step::kDone;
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
  // The list's mode, which the new content must keep.
  static void PrepareList(const std::string& path) {
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  }
  static void ExpectListKept(const std::string& path,
                             const std::string& trace) {
    EXPECT_EQ(Mode(path), 0640u) << trace;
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
    // Killed before the rename, the temporary file is still there.
    EXPECT_EQ(Entries().size(), c.point == CrashPoint::kAfterRename ? 1u : 2u);

    // The next run is not kept waiting by the killed one's lock, and clears
    // its temporary file away.
    ExpectNextRunCompletes(c.name);
  }
}

}  // namespace
}  // namespace reclist::fault_test
