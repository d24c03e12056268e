#include "app/driver.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

const std::string kInvalid = "Ungültige Parameter";
const std::string kRead = "Fehler beim Lesen der Datei \"list.txt\".";
const std::string kWrite = "Fehler beim Schreiben der Datei \"list.txt\".";

const std::string kHeld =
    "\"Alpha\",\"Beta\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n";

class DriverTest : public testing::Test {
 protected:
  DriverTest() {
    services.file_system = &disk;
    services.message_box = &box;
    services.locale = GermanSettings();
    services.current_year = 2005;
  }

  int Run(std::vector<std::string> words) {
    ArgumentList arguments;
    for (auto& word : words) arguments.push_back({word, word});
    return RunCommand(arguments, services);
  }
  int Run(std::string command, std::string label, std::string key,
          std::string start = "24.12.2005 20:00",
          std::string end = "24.12.2005 21:30") {
    return Run({"list.txt", command, label, key, start, end});
  }
  bool Touched() const {
    for (const auto& call : disk.calls) {
      if (call.rfind("kind", 0) != 0) return true;
    }
    return false;
  }

  FakeFileSystem disk;
  FakeMessageBox box{disk.log};
  Services services;
};

TEST_F(DriverTest, AddInAnyCaseAddsAndRewrites) {
  for (const char* word : {"add", "Add", "ADD"}) {
    disk.files["list.txt"] = kHeld;
    box.texts.clear();
    EXPECT_EQ(
        Run(word, "Gamma", "Delta", "25.12.2005 08:00", "25.12.2005 09:00"), 0);
    EXPECT_EQ(disk.files["list.txt"],
              "\"Gamma\",\"Delta\",\"25.12.2005 08:00:00\",\"25.12.2005 "
              "09:00:00\"\r\n" +
                  kHeld)
        << word;
    EXPECT_TRUE(box.texts.empty());
  }
}

TEST_F(DriverTest, CommandWordsDecideWhatHappensToTheRecord) {
  const std::string other =
      "\"x\",\"Other\",\"23.12.2005 20:00:00\",\"23.12.2005 21:30:00\"\r\n";
  struct Case {
    std::string word, label, key, start, end;
    std::string after;
  } cases[] = {
      // The same record again: nothing changes, the held label stays.
      {"ADD", "New label", "Beta", "24.12.05 20:00", "24.12.2005 21:30:00",
       kHeld + other},
      // DEL matches by start, end and key; the label plays no part.
      {"del", "anything", "Beta", "24.12.2005 20:00", "24.12.2005 21:30",
       other},
      {"DEL", "Alpha", "beta", "24.12.2005 20:00", "24.12.2005 21:30",
       kHeld + other},
      // An unknown word changes nothing, but the file is still rewritten.
      {"ADD ", "Alpha", "New", "24.12.2005 22:00", "24.12.2005 23:00",
       kHeld + other},
      // An end before the start is stored like any other.
      {"ADD", "Back", "Wards", "23.12.2005 22:00", "23.12.2005 21:00",
       kHeld +
           "\"Back\",\"Wards\",\"23.12.2005 22:00:00\",\"23.12.2005 "
           "21:00:00\"\r\n" +
           other},
  };
  for (const auto& c : cases) {
    disk.files["list.txt"] =
        other +
        "\"Alpha\",\"Beta\",\"24.12.2005 20:00\",\"24.12.2005 21:30\"\n";
    box.texts.clear();
    Run(c.word, c.label, c.key, c.start, c.end);
    EXPECT_EQ(disk.files["list.txt"], c.after) << c.word << " " << c.key;
    EXPECT_TRUE(box.texts.empty());
  }
}

TEST_F(DriverTest, BadArgumentsAreReportedBeforeTheFileIsTouched) {
  disk.files["list.txt"] = kHeld;
  const std::vector<std::vector<std::string>> cases = {
      {"list.txt", "ADD", "a", "b", "24.12.2005"},
      {"list.txt", "ADD", "a", "b", "24.12.2005", "24.12.2005", "extra"},
      {},
      {"list.txt", "ADD", "a", "b", "24.12.", "24.12.2005"},
      {"list.txt", "ADD", "a", "b", "24.12.2005", "24.12.2005 25:00"},
      {"missing.txt", "ADD", "a", "b", "not a date", "24.12.2005"},
      // Texts that would split the line or end the file on the next read.
      {"list.txt", "ADD", "a\r\nb", "b", "24.12.2005", "24.12.2005"},
      {"list.txt", "ADD", "a", "b\n", "24.12.2005", "24.12.2005"},
      {"list.txt", "ADD", "a", "\x1a", "24.12.2005", "24.12.2005"},
  };
  for (const auto& words : cases) {
    box.texts.clear();
    disk.calls.clear();
    EXPECT_EQ(Run(words), 0);
    EXPECT_EQ(box.texts, std::vector<std::string>{kInvalid})
        << testing::PrintToString(words);
    EXPECT_TRUE(disk.calls.empty()) << testing::PrintToString(words);
    EXPECT_EQ(disk.files["list.txt"], kHeld);
  }
}

TEST_F(DriverTest, MissingFileOrDirectoryIsReportedAndNotCreated) {
  disk.directories.push_back("folder");
  for (const char* path : {"missing.txt", "folder"}) {
    box.texts.clear();
    EXPECT_EQ(Run({path, "ADD", "a", "b", "24.12.2005", "24.12.2005"}), 0);
    EXPECT_EQ(box.texts, std::vector<std::string>{kInvalid});
    EXPECT_FALSE(Touched());
    EXPECT_TRUE(disk.files.empty());
  }
}

TEST_F(DriverTest, FileFailuresShowTheirMessagesInOrder) {
  struct Case {
    ReadStatus read;
    WriteStatus write;
    std::vector<std::string> texts;
  } cases[] = {
      {ReadStatus::kOpenFailed, WriteStatus::kOk, {kRead, kInvalid}},
      {ReadStatus::kReadFailed, WriteStatus::kOk, {kRead}},
      {ReadStatus::kOk, WriteStatus::kCreateFailed, {kWrite, kInvalid}},
      {ReadStatus::kOk, WriteStatus::kWriteFailed, {kWrite}},
  };
  for (const auto& c : cases) {
    disk.files["list.txt"] = kHeld;
    disk.read_status = c.read;
    disk.write_status = c.write;
    disk.calls.clear();
    box.texts.clear();
    EXPECT_EQ(Run("DEL", "Alpha", "Beta"), 0);
    EXPECT_EQ(box.texts, c.texts);
    EXPECT_EQ(disk.files["list.txt"], kHeld);
    const bool replaced = std::find(disk.calls.begin(), disk.calls.end(),
                                    "replace list.txt") != disk.calls.end();
    EXPECT_EQ(replaced, c.read == ReadStatus::kOk);
  }
}

TEST_F(DriverTest, InvalidLineLeavesTheFileAsItWas) {
  const std::string broken =
      kHeld + "\"no\",\"end quote\",\"24.12.2005\",\"24.12.2005\r\n" + kHeld;
  disk.files["list.txt"] = broken;
  EXPECT_EQ(Run("ADD", "a", "b"), 0);
  EXPECT_EQ(box.texts, std::vector<std::string>{kRead});
  EXPECT_EQ(disk.files["list.txt"], broken);
  EXPECT_EQ(
      std::count(disk.calls.begin(), disk.calls.end(), "replace list.txt"), 0);
  // The lock is given up at once, not only when the run ends.
  EXPECT_EQ(std::count(disk.calls.begin(), disk.calls.end(), "release"), 1);
}

// A disk that reads and locks the file, then finds no memory to go on with.
template <typename Failure>
class OutOfMemoryFileSystem : public FakeFileSystem {
 public:
  ReadStatus ReadForUpdate(const std::string& path,
                           std::string& contents) override {
    if (FakeFileSystem::ReadForUpdate(path, contents) == ReadStatus::kOk)
      throw Failure("out of memory");
    return ReadStatus::kOpenFailed;
  }
};

struct BadAlloc : std::bad_alloc {
  explicit BadAlloc(const char*) {}
};

template <typename Failure>
void ExpectMemoryFailureEndsTheRunLikeAnInvalidLine() {
  OutOfMemoryFileSystem<Failure> disk;
  FakeMessageBox box;
  disk.files["list.txt"] = kHeld;
  const Services services{&disk, &box, GermanSettings(), 2005};
  const ArgumentList arguments = {{"list.txt", "list.txt"},
                                  {"ADD", "ADD"},
                                  {"a", "a"},
                                  {"b", "b"},
                                  {"24.12.2005 20:00", "24.12.2005 20:00"},
                                  {"24.12.2005 21:30", "24.12.2005 21:30"}};
  EXPECT_EQ(RunCommand(arguments, services), 0);
  EXPECT_EQ(box.texts, std::vector<std::string>{kRead});
  EXPECT_EQ(disk.files["list.txt"], kHeld);
  EXPECT_EQ(disk.calls, (std::vector<std::string>{"kind list.txt",
                                                  "read list.txt", "release"}));
}

TEST(DriverMemoryTest, LoadWithoutMemoryShowsTheReadMessageOnly) {
  ExpectMemoryFailureEndsTheRunLikeAnInvalidLine<BadAlloc>();
  // What a container throws for a size beyond what it can hold.
  ExpectMemoryFailureEndsTheRunLikeAnInvalidLine<std::length_error>();
}

// The record from the arguments is the one the file holds: the same
// arguments again find it, to hold it once or to delete it.
TEST_F(DriverTest, ArgumentsFindTheRecordTheyStored) {
  const struct {
    std::string key, start;
    std::string line;
  } cases[] = {
      {"a\"b", "24.12.2005 10:00",
       "\"l\",\"a'b\",\"24.12.2005 10:00:00\",\"24.12.2005 11:00:00\"\r\n"},
      {"k", "24.12.2005 10:00:00,500",
       "\"l\",\"k\",\"24.12.2005 10:00:00\",\"24.12.2005 11:00:00\"\r\n"},
      {"k", "24.12.2005 10:00:59,999",
       "\"l\",\"k\",\"24.12.2005 10:00:59\",\"24.12.2005 11:00:00\"\r\n"},
  };
  for (const auto& c : cases) {
    disk.files["list.txt"] = kHeld;
    for (int i = 0; i < 3; ++i) {
      Run("ADD", "l", c.key, c.start, "24.12.2005 11:00");
      EXPECT_EQ(disk.files["list.txt"], kHeld + c.line) << c.key << c.start;
    }
    Run("DEL", "l", c.key, c.start, "24.12.2005 11:00");
    EXPECT_EQ(disk.files["list.txt"], kHeld) << c.key << c.start;
    EXPECT_TRUE(box.texts.empty());
  }
}

// A line another program wrote with a double quote in its key holds the
// record the file will hold with an apostrophe there: the arguments find it
// in its first run, given either way.
TEST_F(DriverTest, ArgumentsFindTheRecordOfALineWithADoubleQuote) {
  const std::string foreign =
      "\"L1\",\"a\"b\",\"24.12.2005 10:00\",\"24.12.2005 11:00\"\n";
  const std::string written =
      "\"L1\",\"a'b\",\"24.12.2005 10:00:00\",\"24.12.2005 11:00:00\"\r\n";
  for (const char* key : {"a'b", "a\"b"}) {
    disk.files["list.txt"] = kHeld + foreign;
    Run("ADD", "L2", key, "24.12.2005 10:00", "24.12.2005 11:00");
    EXPECT_EQ(disk.files["list.txt"], kHeld + written) << key;
    disk.files["list.txt"] = kHeld + foreign;
    Run("DEL", "", key, "24.12.2005 10:00", "24.12.2005 11:00");
    EXPECT_EQ(disk.files["list.txt"], kHeld) << key;
    // With its written twin beside it, one DEL leaves neither.
    disk.files["list.txt"] =
        foreign + kHeld +
        "\"L2\",\"a'b\",\"24.12.2005 10:00:00\",\"24.12.2005 11:00:00\"\n";
    Run("DEL", "", key, "24.12.2005 10:00", "24.12.2005 11:00");
    EXPECT_EQ(disk.files["list.txt"], kHeld) << key;
  }
  EXPECT_TRUE(box.texts.empty());
}

// What a run can meet on its disk, each at its own step.
enum class Trouble {
  kNone,
  kNotOpened,
  kNotRead,
  kInvalidLine,
  kNoMemoryToLoad,  // just after the lock is taken
  kNotStarted,
  kNotWritten,
  kNoMemoryToSave,  // in the save, before the lock is given up
};

// The list file, and the trouble the disk gives a run on it.
class TroubledDisk : public FakeFileSystem {
 public:
  explicit TroubledDisk(Trouble trouble) : trouble_(trouble) {
    files["list.txt"] = kHeld;
    switch (trouble) {
      case Trouble::kNotOpened:
        read_status = ReadStatus::kOpenFailed;
        break;
      case Trouble::kNotRead:
        read_status = ReadStatus::kReadFailed;
        break;
      case Trouble::kInvalidLine:
        files["list.txt"] = kHeld + "\"no\",\"end quote\"\r\n" + kHeld;
        break;
      case Trouble::kNotStarted:
        write_status = WriteStatus::kCreateFailed;
        break;
      case Trouble::kNotWritten:
        write_status = WriteStatus::kWriteFailed;
        break;
      default:
        break;
    }
  }

  ReadStatus ReadForUpdate(const std::string& path,
                           std::string& contents) override {
    const ReadStatus status = FakeFileSystem::ReadForUpdate(path, contents);
    if (trouble_ == Trouble::kNoMemoryToLoad && status == ReadStatus::kOk)
      throw std::bad_alloc();
    return status;
  }
  WriteStatus ReplaceFile(const std::string& path,
                          std::string_view contents) override {
    if (trouble_ == Trouble::kNoMemoryToSave) throw std::bad_alloc();
    return FakeFileSystem::ReplaceFile(path, contents);
  }

 private:
  Trouble trouble_;
};

// A box waits for the user, who may be away for hours: no box may keep the
// update lock from the next run. Every box a run can show, each where the
// run can hold the lock when it shows it, is checked against the one log
// of the disk and the box.
TEST(DriverLockTest, EveryBoxComesAfterTheLockIsGivenUp) {
  const std::vector<std::string> good = {
      "list.txt", "ADD", "a", "b", "24.12.2005 20:00", "24.12.2005 21:30"};
  std::vector<std::string> five = good;
  five.pop_back();
  std::vector<std::string> bad_date = good;
  bad_date[4] = "24.13.2005";
  std::vector<std::string> missing = good;
  missing[0] = "missing.txt";
  const struct {
    const char* what;
    std::vector<std::string> words;
    Trouble trouble;
    std::vector<std::string> texts;
    bool takes_the_lock;
  } cases[] = {
      {"five arguments", five, Trouble::kNone, {kInvalid}, false},
      {"a bad date", bad_date, Trouble::kNone, {kInvalid}, false},
      {"no file", missing, Trouble::kNone, {kInvalid}, false},
      {"not opened", good, Trouble::kNotOpened, {kRead, kInvalid}, false},
      {"not read", good, Trouble::kNotRead, {kRead}, false},
      {"an invalid line", good, Trouble::kInvalidLine, {kRead}, true},
      {"no memory to load", good, Trouble::kNoMemoryToLoad, {kRead}, true},
      {"not started", good, Trouble::kNotStarted, {kWrite, kInvalid}, true},
      {"not written", good, Trouble::kNotWritten, {kWrite}, true},
      {"no memory to save", good, Trouble::kNoMemoryToSave, {kInvalid}, true},
  };
  for (const auto& c : cases) {
    TroubledDisk disk(c.trouble);
    const std::string before = disk.files["list.txt"];
    FakeMessageBox box(disk.log);
    ArgumentList arguments;
    for (const std::string& word : c.words) arguments.push_back({word, word});
    EXPECT_EQ(
        RunCommand(arguments, Services{&disk, &box, GermanSettings(), 2005}),
        0);
    EXPECT_EQ(box.texts, c.texts) << c.what;
    std::set<std::string> held;
    bool took = false;
    for (const std::string& event : disk.log->events) {
      if (event.rfind("lock ", 0) == 0) {
        held.insert(event.substr(5));
        took = true;
      } else if (event.rfind("unlock ", 0) == 0) {
        held.erase(event.substr(7));
      } else if (event.rfind("box ", 0) == 0) {
        EXPECT_TRUE(held.empty())
            << c.what << ": " << event << " while the lock is held\n"
            << testing::PrintToString(disk.log->events);
      }
    }
    EXPECT_EQ(took, c.takes_the_lock) << c.what;
    EXPECT_EQ(disk.files["list.txt"], before) << c.what;
  }
}

// A label or key that the code page could not hold whole would be stored
// with stand-ins, and then match other texts: it is refused before the
// file is touched.
TEST_F(DriverTest, TextsTheCodePageCannotHoldAreRefused) {
  disk.files["list.txt"] = kHeld;
  for (const std::size_t replaced : {2, 3}) {
    ArgumentList arguments = {{"list.txt", "list.txt"},
                              {"DEL", "DEL"},
                              {"Alpha", "Alpha"},
                              {"Beta", "Beta"},
                              {"24.12.2005 20:00", "24.12.2005 20:00"},
                              {"24.12.2005 21:30", "24.12.2005 21:30"}};
    arguments[replaced].text_fit = TextFit::kReplaced;
    box.texts.clear();
    disk.calls.clear();
    EXPECT_EQ(RunCommand(arguments, services), 0);
    EXPECT_EQ(box.texts, std::vector<std::string>{kInvalid}) << replaced;
    EXPECT_TRUE(disk.calls.empty()) << replaced;
    EXPECT_EQ(disk.files["list.txt"], kHeld);
  }
}

}  // namespace
}  // namespace reclist
