// In-memory stand-ins for the platform, for tests: a disk of named contents
// that records what was done to it and can be told to fail, and a message box
// that records its texts; both also in one log, in the order it happened.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/message_box.h"

namespace reclist {

// What the fakes that share it did, in order: the disk's calls as its
// `calls` list has them, "lock PATH" and "unlock PATH" where its update lock
// is taken and given up (whatever the call), and "box TEXT" for each box.
struct FakeEventLog {
  std::vector<std::string> events;
};

class FakeMessageBox : public MessageBox {
 public:
  FakeMessageBox() = default;
  // A box that logs its texts beside a disk's calls.
  explicit FakeMessageBox(std::shared_ptr<FakeEventLog> shared_log)
      : log(std::move(shared_log)) {}

  void ShowError(std::string_view text) override {
    texts.emplace_back(text);
    log->events.push_back("box " + texts.back());
  }
  std::vector<std::string> texts;
  std::shared_ptr<FakeEventLog> log = std::make_shared<FakeEventLog>();
};

// What the runs on one fake disk share: its files and the update locks held
// on them.
struct FakeDisk {
  std::map<std::string, std::string> files;
  std::set<std::string> locked;
};

class FakeFileSystem : public FileSystem {
  std::shared_ptr<FakeDisk> disk_;

 public:
  FakeFileSystem() : FakeFileSystem(std::make_shared<FakeDisk>()) {}
  // Another run on the same disk. It waits for no other run: a lock another
  // run holds fails the read at once, as if the wait had run out.
  explicit FakeFileSystem(std::shared_ptr<FakeDisk> disk)
      : disk_(std::move(disk)), files(disk_->files) {}
  ~FakeFileSystem() override { GiveUpLock(); }
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  std::map<std::string, std::string>& files;
  std::vector<std::string> directories;
  // Failures to report instead of doing the work.
  ReadStatus read_status = ReadStatus::kOk;
  WriteStatus write_status = WriteStatus::kOk;
  // What was asked, in order: "kind PATH", "read PATH", "release",
  // "replace PATH".
  std::vector<std::string> calls;
  // The calls and the lock's moments; a box given it logs there too.
  std::shared_ptr<FakeEventLog> log = std::make_shared<FakeEventLog>();

  PathKind Kind(const std::string& path) override {
    Called("kind " + path);
    if (files.count(path) != 0) return PathKind::kFile;
    for (const auto& directory : directories) {
      if (directory == path) return PathKind::kOther;
    }
    return PathKind::kMissing;
  }

  ReadStatus ReadForUpdate(const std::string& path,
                           std::string& contents) override {
    Called("read " + path);
    GiveUpLock();
    contents.clear();
    const auto found = files.find(path);
    if (found == files.end() || disk_->locked.count(path) != 0) {
      return ReadStatus::kOpenFailed;
    }
    if (read_status != ReadStatus::kOk) return read_status;
    disk_->locked.insert(path);
    locked_ = path;
    log->events.push_back("lock " + path);
    contents = found->second;
    return ReadStatus::kOk;
  }

  void ReleaseUpdateLock() override {
    Called("release");
    GiveUpLock();
  }

  WriteStatus ReplaceFile(const std::string& path,
                          std::string_view contents) override {
    Called("replace " + path);
    GiveUpLock();
    if (write_status != WriteStatus::kOk) return write_status;
    files[path] = std::string(contents);
    return WriteStatus::kOk;
  }

 private:
  void Called(std::string call) {
    log->events.push_back(call);
    calls.push_back(std::move(call));
  }
  void GiveUpLock() {
    if (!locked_) return;
    disk_->locked.erase(*locked_);
    log->events.push_back("unlock " + *locked_);
    locked_.reset();
  }

  std::optional<std::string> locked_;
};

}  // namespace reclist
