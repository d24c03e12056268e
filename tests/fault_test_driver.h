// The fault tests of every platform's file system: whole ADD runs on the
// real disk with the scripted operations failing each call in turn, once or
// for good, or running into a full disk. The list file always keeps its old
// content or gets the new one whole, the messages say which, and nothing
// the run made stays behind.
//
// A Platform type says what differs between the systems:
//   using Operations = ...;  // the scripted operations, a FaultScript
//   static constexpr std::string_view kReadCall;  // the call reading a file
//   // How a failure of each call of an undisturbed run ends the run.
//   static std::vector<Outcome> OutcomeOfEachCall(
//       const std::vector<Operations::Call>&);
//   // The file system over the operations; LockWait says how long to wait
//   // for a lock that another run holds.
//   static SomeFileSystem Disk(Operations&, LockWait);
//   // Gives the list file what it must keep, and checks that it did.
//   static void PrepareList(const std::string& path);
//   static void ExpectListKept(const std::string& path,
//                              const std::string& trace);
//   // Optional: whether a run whose call failed may leave the entry name
//   // behind for the next run to clear away (checked by that next run).
//   static bool MayStayForTheNextRun(const std::string& name);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "platform/fake/fake_platform.h"
#include "tests/temporary_folder.h"
#include "tests/test_helpers.h"

namespace reclist::fault_test {

inline const std::string kOld =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
inline const std::string kNew =
    "\"a\",\"k1\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n"
    "\"New\",\"k3\",\"24.12.2005 08:00:00\",\"24.12.2005 09:00:00\"\r\n"
    "\"b\",\"k2\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
inline const std::string kListName = "list.txt";
// What a run killed while saving this list would have left behind.
inline const std::string kLeftover = ".list.txt.reclist-Ab3dE9";

// How a run ends when a given call fails, in the order in which the run
// notices: a run whose calls fail at two steps ends as at the earlier one.
enum class Outcome {
  kUnnoticed,   // the change is saved as if nothing had happened
  kNotAFile,    // the list file cannot even be looked at
  kNotOpened,   // it cannot be opened or locked
  kNotRead,     // reading it fails part way
  kNotStarted,  // the new content cannot even be begun
  kNotWritten,  // writing, flushing or putting the new content in place fails
  // Writing over the list in place fails once its redo file is whole: the
  // list may hold part of the new content, and the next run finishes it.
  kFinishedByTheNextRun,
};

inline const char* Name(Outcome outcome) {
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
    case Outcome::kFinishedByTheNextRun:
      return "finished by the next run";
  }
  return "?";
}

enum class LockWait {
  kAsARealRun,  // a scripted run waits a little, as a real one would
  kNone,        // the run after one must find the lock free at once
};

// How a run ends when call `n` (counted from 1) of the undisturbed run
// `calls` fails; failing for good, a later call of the same kind may end the
// run sooner.
template <typename Call, typename Repeat>
Outcome ExpectedOutcome(const std::vector<Call>& calls,
                        const std::vector<Outcome>& outcomes, std::size_t n,
                        Repeat repeat) {
  if (n > calls.size()) return Outcome::kUnnoticed;
  Outcome expected = outcomes[n - 1];
  for (std::size_t i = n - 1;
       repeat == Repeat::kEveryLaterOfKind && i < calls.size(); ++i) {
    if (calls[i].name == calls[n - 1].name &&
        outcomes[i] != Outcome::kUnnoticed &&
        (expected == Outcome::kUnnoticed || outcomes[i] < expected)) {
      expected = outcomes[i];
    }
  }
  return expected;
}

template <typename Platform>
class FaultTest : public TemporaryFolderTest {
 protected:
  using Operations = typename Platform::Operations;
  using Call = typename Operations::Call;
  using Repeat = typename Operations::Repeat;

  void SetUp() override {
    TemporaryFolderTest::SetUp();
    list = Path(kListName);
  }

  // The list with its old content, beside what a killed run left.
  void Prepare() {
    Clear();
    Write(kListName, kOld);
    Platform::PrepareList(list);
    Write(kLeftover, "partial");
  }

  // One ADD of the new record; returns the texts of the message boxes.
  std::vector<std::string> Add(Operations& ops,
                               LockWait wait = LockWait::kAsARealRun) {
    auto disk = Platform::Disk(ops, wait);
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

  [[nodiscard]] std::vector<std::string> Messages(Outcome outcome) const {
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
      case Outcome::kFinishedByTheNextRun:
        return {write};
    }
    return {};
  }

  // Entries other than the list file, the prepared leftover, and what the
  // platform lets a failed call leave for the next run to clear away.
  [[nodiscard]] std::vector<std::string> Strays() const {
    std::vector<std::string> names = Entries();
    std::erase_if(names, [](const std::string& name) {
      return name == kListName || name == kLeftover ||
             MayStayForTheNextRun(name);
    });
    return names;
  }
  // A platform says so through Platform::MayStayForTheNextRun(name).
  [[nodiscard]] static bool MayStayForTheNextRun(const std::string& name) {
    if constexpr (requires { Platform::MayStayForTheNextRun(name); }) {
      return Platform::MayStayForTheNextRun(name);
    } else {
      return false;
    }
  }
  [[nodiscard]] bool HasLeftover() const {
    const auto names = Entries();
    return std::find(names.begin(), names.end(), kLeftover) != names.end();
  }
  [[nodiscard]] std::string Content() const { return Read(kListName); }

  // The next run finds the file unlocked and completes the change.
  void ExpectNextRunCompletes(const std::string& trace) {
    Operations next;
    EXPECT_EQ(Add(next, LockWait::kNone), std::vector<std::string>{}) << trace;
    EXPECT_EQ(Content(), kNew) << trace;
    EXPECT_EQ(Entries(), std::vector<std::string>{kListName}) << trace;
  }

  void ExpectUndisturbedRunSavesAndClearsLeftovers() {
    Prepare();
    Operations ops;
    EXPECT_EQ(Add(ops), std::vector<std::string>{});
    EXPECT_EQ(Content(), kNew);
    Platform::ExpectListKept(list, "undisturbed");
    EXPECT_EQ(Entries(), std::vector<std::string>{kListName});
    // Every step of the run is there to be failed.
    const auto outcomes = Platform::OutcomeOfEachCall(ops.calls);
    for (Outcome outcome :
         {Outcome::kNotAFile, Outcome::kNotOpened, Outcome::kNotRead,
          Outcome::kNotStarted, Outcome::kNotWritten}) {
      EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), outcome),
                outcomes.end())
          << Name(outcome);
    }
  }

  // The undisturbed run that the loop follows is made on the real disk, so
  // that real flushes to it are part of the test; the loop's hundreds of
  // runs, whose faults are the script's and not the disk's, then run in
  // memory where the system allows.
  void ExpectEachCallFailingOnceOrForGoodLosesNothing() {
    Prepare();
    Operations undisturbed;
    ASSERT_EQ(Add(undisturbed), std::vector<std::string>{});
    ASSERT_EQ(Content(), kNew);
    const std::vector<Call> calls = undisturbed.calls;
    const std::vector<Outcome> outcomes = Platform::OutcomeOfEachCall(calls);
    const std::size_t first_read =
        std::find_if(
            calls.begin(), calls.end(),
            [](const Call& c) { return c.name == Platform::kReadCall; }) -
        calls.begin();
    MoveToNewFolder(FolderStorage::kMemoryWhereAvailable);
    list = Path(kListName);

    std::size_t runs = 0;
    std::size_t faults = 0;
    for (Repeat repeat : {Repeat::kOnce, Repeat::kEveryLaterOfKind}) {
      // One past the last call: a run that nothing disturbs.
      for (std::size_t n = 1; n <= calls.size() + 1; ++n) {
        Prepare();
        Operations ops;
        ops.fail_at = n;
        ops.repeat = repeat;
        const std::vector<std::string> texts = Add(ops);
        ++runs;
        faults += ops.failures_injected;

        const Outcome expected = ExpectedOutcome(calls, outcomes, n, repeat);
        std::string what = "nothing";
        if (n <= calls.size()) {
          const Call& chosen = calls[n - 1];
          what = chosen.name + " " + chosen.path;
          ASSERT_TRUE(ops.failed.has_value()) << what;
          EXPECT_EQ(ops.failed->name, chosen.name)
              << "the run took another path";
        }
        // Said with every check rather than kept as a trace: a trace would
        // make GoogleTest start a thread, which the emulation the 32-bit
        // Windows tests run under cannot always run beside this one.
        const std::string trace =
            "call " + std::to_string(n) + " (" + what + ") failing " +
            (repeat == Repeat::kOnce ? "once" : "for good") + ", expected " +
            Name(expected);

        EXPECT_EQ(texts, Messages(expected)) << trace;
        if (expected != Outcome::kFinishedByTheNextRun) {
          EXPECT_EQ(Content(), expected == Outcome::kUnnoticed ? kNew : kOld)
              << trace;
        }
        Platform::ExpectListKept(list, trace);
        EXPECT_EQ(Strays(), std::vector<std::string>{}) << trace;
        // Once the run has read the file, it has cleared the leftover away.
        if (n > first_read) {
          EXPECT_FALSE(HasLeftover()) << trace;
        }
        ExpectNextRunCompletes(trace);
      }
    }
    std::cout << "fault injection: " << runs << " runs, " << faults
              << " failed calls, " << calls.size() << " calls per run\n";
  }

  void ExpectFullDiskKeepsTheOldContent() {
    for (std::size_t space : {0u, 1u, 70u}) {
      const std::string trace = "space for " + std::to_string(space);
      Prepare();
      Operations ops;
      ops.space_left = space;
      EXPECT_EQ(Add(ops), Messages(Outcome::kNotWritten)) << trace;
      EXPECT_EQ(Content(), kOld) << trace;
      Platform::ExpectListKept(list, trace);
      EXPECT_EQ(Entries(), std::vector<std::string>{kListName}) << trace;
    }
  }

  std::string list;
};

}  // namespace reclist::fault_test
