// Whole ADD runs on the real Windows disk with its calls failing one by one,
// or running into a full disk: the list file always keeps its old content or
// gets the new one whole, the messages say which, and neither a temporary
// file nor the lock file stays behind. (A run killed part way is the
// end-to-end tests' part: Windows cannot fork a test.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system_common.h"
#include "platform/win32/win32_file_system.h"
#include "tests/fault_test_driver.h"
#include "tests/scripted_win32_operations.h"

namespace reclist::fault_test {
namespace {

using Call = ScriptedWin32Operations::Call;

const std::string kLockName = ".list.txt.reclist-lock";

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
// call does and at which step. What only resolves the path, or clears
// leftovers away, has its fallback, and so has the lock file: the byte lock
// on the list alone keeps other runs out. Where the list's security cannot
// be read or given to the new file, the list is written in place. The file
// read is looked at again before it is replaced: when that look fails,
// nothing is replaced.
std::vector<Outcome> OutcomeOfEachCallByWhatItDoes(
    const std::vector<Call>& calls) {
  enum class Step { kResolving, kLocking, kReading, kSaving };
  std::vector<Outcome> outcomes;
  Step step = Step::kResolving;
  bool looked = false;
  for (const Call& call : calls) {
    const std::string name = FileName(call.path);
    if (name == kLockName && call.name == "CreateFileW") step = Step::kLocking;
    if (call.name == "FindFirstFileExW") step = Step::kReading;
    Outcome outcome = Outcome::kUnnoticed;
    if (name == kListName) {
      if (call.name == "GetFileAttributesW" && !looked) {
        outcome = Outcome::kNotAFile;
        looked = true;
      } else if ((call.name == "CreateFileW" && call.access == GENERIC_READ) ||
                 call.name == "GetFileType" || call.name == "LockFileEx") {
        outcome = Outcome::kNotOpened;
      } else if (call.name == "GetFileSizeEx" || call.name == "ReadFile") {
        outcome = Outcome::kNotRead;
      } else if ((call.name == "CreateFileW" && call.access == 0) ||
                 call.name == "GetFileInformationByHandle") {
        const Outcome at_step[] = {Outcome::kUnnoticed, Outcome::kNotOpened,
                                   Outcome::kNotRead, Outcome::kNotWritten};
        outcome = at_step[static_cast<int>(step)];
      } else if (call.name == "MoveFileExW") {
        outcome = Outcome::kNotWritten;
      }
    } else if (IsTemporaryFile(name)) {
      if (call.name == "CreateFileW") {
        outcome = Outcome::kNotStarted;
      } else if (call.name == "WriteFile" || call.name == "FlushFileBuffers" ||
                 call.name == "CloseHandle") {
        outcome = Outcome::kNotWritten;
      }
    }
    if (name == kListName && call.name == "ReadFile") step = Step::kSaving;
    outcomes.push_back(outcome);
  }
  return outcomes;
}

struct Win32Faults {
  using Operations = ScriptedWin32Operations;
  static constexpr std::string_view kReadCall = "ReadFile";

  static std::vector<Outcome> OutcomeOfEachCall(
      const std::vector<Call>& calls) {
    return OutcomeOfEachCallByWhatItDoes(calls);
  }
  // Nothing else holds the list file or its lock: no wait is needed.
  static Win32FileSystem Disk(Operations& ops, LockWait /*wait*/) {
    return Win32FileSystem(
        Win32Waits{std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
        ops);
  }
  // The file keeps nothing beyond its content that the test can check.
  static void PrepareList(const std::string& /*path*/) {}
  static void ExpectListKept(const std::string& /*path*/,
                             const std::string& /*trace*/) {}
};

using Win32FileSystemFaultsTest = FaultTest<Win32Faults>;

TEST_F(Win32FileSystemFaultsTest, UndisturbedRunSavesAndClearsLeftovers) {
  ExpectUndisturbedRunSavesAndClearsLeftovers();
}

TEST_F(Win32FileSystemFaultsTest, EachCallFailingOnceOrForGoodLosesNothing) {
  ExpectEachCallFailingOnceOrForGoodLosesNothing();
}

TEST_F(Win32FileSystemFaultsTest, FullDiskKeepsTheOldContent) {
  ExpectFullDiskKeepsTheOldContent();
}

}  // namespace
}  // namespace reclist::fault_test
