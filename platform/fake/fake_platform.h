// In-memory stand-ins for the platform, for tests: a disk of named contents
// that records what was done to it and can be told to fail, and a message box
// that records its texts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/message_box.h"

namespace reclist {

class FakeMessageBox : public MessageBox {
 public:
  void ShowError(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

class FakeFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::vector<std::string> directories;
  // Failures to report instead of doing the work.
  ReadStatus read_status = ReadStatus::kOk;
  WriteStatus write_status = WriteStatus::kOk;
  // What was asked, in order: "kind PATH", "read PATH", "release",
  // "replace PATH".
  std::vector<std::string> calls;

  PathKind Kind(const std::string& path) override {
    calls.push_back("kind " + path);
    if (files.count(path) != 0) return PathKind::kFile;
    for (const auto& directory : directories) {
      if (directory == path) return PathKind::kOther;
    }
    return PathKind::kMissing;
  }

  ReadStatus ReadForUpdate(const std::string& path,
                           std::string& contents) override {
    calls.push_back("read " + path);
    const auto found = files.find(path);
    if (found == files.end()) return ReadStatus::kOpenFailed;
    if (read_status != ReadStatus::kOk) return read_status;
    contents = found->second;
    return ReadStatus::kOk;
  }

  void ReleaseUpdateLock() override { calls.push_back("release"); }

  WriteStatus ReplaceFile(const std::string& path,
                          std::string_view contents) override {
    calls.push_back("replace " + path);
    if (write_status != WriteStatus::kOk) return write_status;
    files[path] = std::string(contents);
    return WriteStatus::kOk;
  }
};

}  // namespace reclist
