// Whole ADD runs on the real Windows disk with its calls failing one by one,
// or running into a full disk: the list file always keeps its old content or
// gets the new one whole, the messages say which, and neither a temporary
// file nor the lock file stays behind. (A run killed part way is the
// end-to-end tests' part: Windows cannot fork a test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/fake/fake_platform.h"
#include "platform/file_system_common.h"
#include "platform/win32/win32_file_system.h"
#include "tests/scripted_win32_operations.h"
#include "tests/temporary_folder.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

using Call = ScriptedWin32Operations::Call;
using Repeat = ScriptedWin32Operations::Repeat;

const std::string kOld =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
const std::string kNew =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"New\",\"k3\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
const std::string kListName = "list.txt";
const std::string kLockName = ".list.txt.reclist-lock";
// What a run killed while saving this list would have left behind.
const std::string kLeftover = ".list.txt.reclist-Ab3dE9";

// How a run ends when a given call fails, in the order in which the run
// notices: a run whose calls fail at two steps ends as at the earlier one.
enum class Outcome {
  kUnnoticed,   // the change is saved as if nothing had happened
  kNotAFile,    // the list file cannot even be looked at
  kNotOpened,   // it cannot be opened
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

std::string FileName(const std::string& path) {
  return path.substr(path.rfind('\\') + 1);
}

bool IsTemporaryFile(const std::string& name) {
  const std::string prefix = TemporaryNamePrefix<char>(kListName);
  return name != kLeftover && name.starts_with(prefix) &&
         IsTemporaryUniquePart<char>(
             std::string_view(name).substr(prefix.size()));
}

// The outcome of a failure of each call of an undisturbed run, by what the
// call does. What only resolves the path, or clears leftovers away, has its
// fallback; a lock file that cannot be made leaves the file to be read, but
// never replaced.
std::vector<Outcome> OutcomeOfEachCall(const std::vector<Call>& calls) {
  std::vector<Outcome> outcomes;
  bool looked = false;
  for (const Call& call : calls) {
    const std::string name = FileName(call.path);
    Outcome outcome = Outcome::kUnnoticed;
    if (name == kListName) {
      if (call.name == "GetFileAttributesW" && !looked) {
        outcome = Outcome::kNotAFile;
        looked = true;
      } else if ((call.name == "CreateFileW" && call.access == GENERIC_READ) ||
                 call.name == "GetFileType") {
        outcome = Outcome::kNotOpened;
      } else if (call.name == "GetFileSizeEx" || call.name == "ReadFile") {
        outcome = Outcome::kNotRead;
      } else if (call.name == "MoveFileExW") {
        outcome = Outcome::kNotWritten;
      }
    } else if (name == kLockName && call.name == "CreateFileW") {
      outcome = Outcome::kNotStarted;
    } else if (IsTemporaryFile(name)) {
      if (call.name == "CreateFileW") {
        outcome = Outcome::kNotStarted;
      } else if (call.name == "WriteFile" || call.name == "FlushFileBuffers" ||
                 call.name == "CloseHandle") {
        outcome = Outcome::kNotWritten;
      }
    }
    outcomes.push_back(outcome);
  }
  return outcomes;
}

class Win32FileSystemFaultsTest : public TemporaryFolderTest {
 protected:
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    list = Path(kListName);
  }

  // The list with its old content, beside what a killed run left.
  void Prepare() {
    Clear();
    Write(kListName, kOld);
    Write(kLeftover, "partial");
  }

  // One ADD of the new record; returns the texts of the message boxes.
  std::vector<std::string> Add(Win32FileOperations& ops) {
    // Nothing else holds the list file or its lock: no wait is needed.
    Win32FileSystem disk(
        Win32Waits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
        ops);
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

  std::string list;
};

TEST_F(Win32FileSystemFaultsTest, UndisturbedRunSavesAndClearsLeftovers) {
  Prepare();
  ScriptedWin32Operations ops;
  EXPECT_EQ(Add(ops), std::vector<std::string>{});
  EXPECT_EQ(Content(), kNew);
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

TEST_F(Win32FileSystemFaultsTest, EachCallFailingOnceOrForGoodLosesNothing) {
  Prepare();
  ScriptedWin32Operations undisturbed;
  ASSERT_EQ(Add(undisturbed), std::vector<std::string>{});
  const std::vector<Call> calls = undisturbed.calls;
  const std::vector<Outcome> outcomes = OutcomeOfEachCall(calls);
  const std::size_t first_read =
      std::find_if(calls.begin(), calls.end(),
                   [](const Call& c) { return c.name == "ReadFile"; }) -
      calls.begin();

  std::size_t runs = 0;
  std::size_t faults = 0;
  for (Repeat repeat : {Repeat::kOnce, Repeat::kEveryLaterOfKind}) {
    // One past the last call: a run that nothing disturbs.
    for (std::size_t n = 1; n <= calls.size() + 1; ++n) {
      Prepare();
      ScriptedWin32Operations ops;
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
        // Failing for good, a later call of the same kind may end the run
        // sooner.
        for (std::size_t i = n - 1;
             repeat == Repeat::kEveryLaterOfKind && i < calls.size(); ++i) {
          if (calls[i].name == chosen.name &&
              outcomes[i] != Outcome::kUnnoticed &&
              (expected == Outcome::kUnnoticed || outcomes[i] < expected)) {
            expected = outcomes[i];
          }
        }
      }
      // Said with every check rather than kept as a trace: a trace would
      // make GoogleTest start a thread, which the emulation the 32-bit
      // tests run under cannot always run beside this one.
      const std::string trace =
          "call " + std::to_string(n) + " (" + what + ") failing " +
          (repeat == Repeat::kOnce ? "once" : "for good") + ", expected " +
          Name(expected);

      EXPECT_EQ(texts, Messages(expected)) << trace;
      EXPECT_EQ(Content(), expected == Outcome::kUnnoticed ? kNew : kOld)
          << trace;
      EXPECT_EQ(Strays(), std::vector<std::string>{}) << trace;
      // Once the run has read the file, it has cleared the leftover away.
      if (n > first_read) {
        EXPECT_FALSE(HasLeftover()) << trace;
      }

      // The next run finds the file unlocked and completes the change.
      ScriptedWin32Operations next;
      EXPECT_EQ(Add(next), std::vector<std::string>{}) << trace;
      EXPECT_EQ(Content(), kNew) << trace;
      EXPECT_EQ(Entries(), std::vector<std::string>{kListName}) << trace;
    }
  }
  std::cout << "fault injection: " << runs << " runs, " << faults
            << " failed calls, " << calls.size() << " calls per run\n";
}

TEST_F(Win32FileSystemFaultsTest, FullDiskKeepsTheOldContent) {
  for (std::size_t space : {0u, 1u, 70u}) {
    Prepare();
    ScriptedWin32Operations ops;
    ops.space_left = space;
    EXPECT_EQ(Add(ops), Messages(Outcome::kNotWritten)) << space;
    EXPECT_EQ(Content(), kOld) << space;
    EXPECT_EQ(Entries(), std::vector<std::string>{kListName}) << space;
  }
}

}  // namespace
}  // namespace reclist
