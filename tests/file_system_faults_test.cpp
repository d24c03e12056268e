// Whole ADD runs on the real POSIX disk with its system calls failing one by
// one, running into a full disk, or the process killed part way through a
// save: the list file always keeps its old content or gets the new one
// whole, the messages say which, and no temporary file stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/fake/fake_platform.h"
#include "platform/posix/posix_file_system.h"
#include "tests/scripted_file_operations.h"
#include "tests/temporary_folder.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

using Call = ScriptedFileOperations::Call;
using Repeat = ScriptedFileOperations::Repeat;
using CrashPoint = ScriptedFileOperations::CrashPoint;

const std::string kOld =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
const std::string kNew =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"New\",\"k3\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
const std::string kListName = "list.txt";
// What a run killed while saving this list would have left behind.
const std::string kLeftover = ".list.txt.reclist-Ab3dE9";

// How a run ends when a given call fails.
enum class Outcome {
  kUnnoticed,   // the change is saved as if nothing had happened
  kNotAFile,    // the list file cannot even be looked at
  kNotOpened,   // it cannot be opened or locked
  kNotRead,     // reading it fails part way
  kNotStarted,  // the new content cannot even be begun
  kNotWritten,  // writing, flushing or putting the new content in place fails
};

const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUnnoticed:
      return "unnoticed";
    case Outcome::kNotAFile:
      return "not a file";
    case Outcome::kNotOpened:
      return "not opened";
    case Outcome::kNotRead:
      return "not read";
    case Outcome::kNotStarted:
      return "not started";
    case Outcome::kNotWritten:
      return "not written";
  }
  return "?";
}

// The outcome of a failure of each call of an undisturbed run, by the step
// of the run that the call belongs to: looking at the path, opening and
// locking, clearing leftovers away, reading, preparing the new file, writing
// and replacing, and what follows the replacement.
std::vector<Outcome> OutcomeOfEachCall(const std::vector<Call>& calls) {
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

class FileSystemFaultsTest : public TemporaryFolderTest {
 protected:
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    list = Path(kListName);
  }

  // The list with its old content, beside what a killed run left.
  void Prepare() {
    Clear();
    Write(kListName, kOld);
    ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
    Write(kLeftover, "partial");
  }

  // One ADD of the new record; returns the texts of the message boxes.
  std::vector<std::string> Add(
      FileOperations& ops,
      std::chrono::milliseconds lock_wait = std::chrono::milliseconds(100)) {
    PosixFileSystem disk(lock_wait, ops);
    FakeMessageBox box;
    Services services{&disk, &box, GermanSettings(), 2005};
    ArgumentList arguments;
    for (const std::string& word :
         {list, std::string("ADD"), std::string("New"), std::string("k3"),
          std::string("24.12.2005 08:00"), std::string("24.12.2005 09:00")}) {
      arguments.push_back({word, word});
    }
    EXPECT_EQ(RunCommand(arguments, services), 0);
    return box.texts;
  }

  std::vector<std::string> Messages(Outcome outcome) const {
    const std::string read = "Fehler beim Lesen der Datei \"" + list + "\".";
    const std::string write =
        "Fehler beim Schreiben der Datei \"" + list + "\".";
    const std::string invalid = "Ungültige Parameter";
    switch (outcome) {
      case Outcome::kUnnoticed:
        return {};
      case Outcome::kNotAFile:
        return {invalid};
      case Outcome::kNotOpened:
        return {read, invalid};
      case Outcome::kNotRead:
        return {read};
      case Outcome::kNotStarted:
        return {write, invalid};
      case Outcome::kNotWritten:
        return {write};
    }
    return {};
  }

  // Entries other than the list file and the prepared leftover.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names = Entries();
    std::erase_if(names, [](const std::string& name) {
      return name == kListName || name == kLeftover;
    });
    return names;
  }
  bool HasLeftover() const {
    const auto names = Entries();
    return std::find(names.begin(), names.end(), kLeftover) != names.end();
  }
  std::string Content() const { return Read(kListName); }
  unsigned Mode() const {
    struct stat st {};
    return ::stat(list.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string list;
};

TEST_F(FileSystemFaultsTest, UndisturbedRunSavesAndClearsLeftovers) {
  Prepare();
  ScriptedFileOperations ops;
  EXPECT_EQ(Add(ops), std::vector<std::string>{});
  EXPECT_EQ(Content(), kNew);
  EXPECT_EQ(Mode(), 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
  // Every step of the run is there to be failed.
  const auto outcomes = OutcomeOfEachCall(ops.calls);
  for (Outcome outcome :
       {Outcome::kNotAFile, Outcome::kNotOpened, Outcome::kNotRead,
        Outcome::kNotStarted, Outcome::kNotWritten}) {
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), outcome),
              outcomes.end())
        << Name(outcome);
  }
}

TEST_F(FileSystemFaultsTest, EachCallFailingOnceOrForGoodLosesNothing) {
  Prepare();
  ScriptedFileOperations undisturbed;
  ASSERT_EQ(Add(undisturbed), std::vector<std::string>{});
  const std::vector<Call> calls = undisturbed.calls;
  const std::vector<Outcome> outcomes = OutcomeOfEachCall(calls);
  const std::size_t first_read =
      std::find_if(calls.begin(), calls.end(),
                   [](const Call& c) { return c.name == "read"; }) -
      calls.begin();

  std::size_t runs = 0;
  std::size_t faults = 0;
  for (Repeat repeat : {Repeat::kOnce, Repeat::kEveryLaterOfKind}) {
    // One past the last call: a run that nothing disturbs.
    for (std::size_t n = 1; n <= calls.size() + 1; ++n) {
      Prepare();
      ScriptedFileOperations ops;
      ops.fail_at = n;
      ops.repeat = repeat;
      const std::vector<std::string> texts = Add(ops);
      ++runs;
      faults += ops.failures_injected;

      Outcome expected = Outcome::kUnnoticed;
      std::string what = "nothing";
      if (n <= calls.size()) {
        const Call& chosen = calls[n - 1];
        what = chosen.name + " " + chosen.path;
        ASSERT_TRUE(ops.failed.has_value()) << what;
        EXPECT_EQ(ops.failed->name, chosen.name) << "the run took another path";
        expected = outcomes[n - 1];
        // Failing for good, a later call of the same kind may end the run.
        for (std::size_t i = n - 1;
             repeat == Repeat::kEveryLaterOfKind &&
             expected == Outcome::kUnnoticed && i < calls.size();
             ++i) {
          if (calls[i].name == chosen.name) expected = outcomes[i];
        }
      }
      SCOPED_TRACE(testing::Message()
                   << "call " << n << " (" << what << ") failing "
                   << (repeat == Repeat::kOnce ? "once" : "for good")
                   << ", expected " << Name(expected));

      EXPECT_EQ(texts, Messages(expected));
      EXPECT_EQ(Content(), expected == Outcome::kUnnoticed ? kNew : kOld);
      EXPECT_EQ(Mode(), 0640u);
      EXPECT_EQ(Strays(), std::vector<std::string>{});
      // Once the run has read the file, it has cleared the leftover away.
      if (n > first_read) {
        EXPECT_FALSE(HasLeftover());
      }

      // The next run finds the file unlocked and completes the change.
      ScriptedFileOperations next;
      EXPECT_EQ(Add(next, std::chrono::milliseconds(0)),
                std::vector<std::string>{});
      EXPECT_EQ(Content(), kNew);
      EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
    }
  }
  std::cout << "fault injection: " << runs << " runs, " << faults
            << " failed calls, " << calls.size() << " calls per run\n";
}

TEST_F(FileSystemFaultsTest, FullDiskKeepsTheOldContent) {
  for (std::size_t space : {0u, 1u, 70u}) {
    SCOPED_TRACE(space);
    Prepare();
    ScriptedFileOperations ops;
    ops.space_left = space;
    EXPECT_EQ(Add(ops), Messages(Outcome::kNotWritten));
    EXPECT_EQ(Content(), kOld);
    EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
  }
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
    EXPECT_EQ(Mode(), 0640u);
    // Killed before the rename, the temporary file is still there.
    EXPECT_EQ(Entries().size(), c.point == CrashPoint::kAfterRename ? 1u : 2u);

    // The next run is not kept waiting by the killed one's lock, and clears
    // its temporary file away.
    ScriptedFileOperations next;
    EXPECT_EQ(Add(next, std::chrono::milliseconds(0)),
              std::vector<std::string>{});
    EXPECT_EQ(Content(), kNew);
    EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
  }
}

}  // namespace
}  // namespace reclist
