// What platform/file_system.h promises, held against every FileSystem the
// build has: the fake, and the real disk of the platform built for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/file_system.h"
#include "tests/temporary_folder.h"

#ifdef _WIN32
#include "platform/win32/win32_file_system.h"
#else
#include <cerrno>

#include "platform/posix/posix_file_system.h"
#endif

namespace reclist {
namespace {

enum class Reads { kSucceed, kFail };

const std::string kOld =
    "\"a\",\"k\",\"24.12.2005 20:00:00\",\"24.12.2005 21:30:00\"\r\n";

// One kind of disk with a list file holding kOld on it, and the runs that
// use it. A run does not wait for another run's lock: its wait runs out at
// once, so that whether a lock is held shows without timing anything.
class ContractDisk {
 public:
  virtual ~ContractDisk() = default;
  virtual void SetUp(const std::string& folder) = 0;
  [[nodiscard]] virtual std::string ListFile() const = 0;
  [[nodiscard]] virtual std::unique_ptr<FileSystem> Run(Reads reads) = 0;
};

class FakeContractDisk : public ContractDisk {
 public:
  void SetUp(const std::string&) override { disk_->files[ListFile()] = kOld; }
  std::string ListFile() const override { return "list.txt"; }
  std::unique_ptr<FileSystem> Run(Reads reads) override {
    auto run = std::make_unique<FakeFileSystem>(disk_);
    if (reads == Reads::kFail) run->read_status = ReadStatus::kReadFailed;
    return run;
  }

 private:
  std::shared_ptr<FakeDisk> disk_ = std::make_shared<FakeDisk>();
};

#ifdef _WIN32

class FailingReads : public Win32FileOperations {
 public:
  BOOL ReadFile(HANDLE, void*, DWORD, DWORD& got) override {
    got = 0;
    ::SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
};

class SystemDisk : public ContractDisk {
 public:
  void SetUp(const std::string& folder) override {
    list_ = folder + "\\list.txt";
  }
  std::string ListFile() const override { return list_; }
  std::unique_ptr<FileSystem> Run(Reads reads) override {
    constexpr Win32Waits kNoWait{std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(0)};
    if (reads == Reads::kFail)
      return std::make_unique<Win32FileSystem>(kNoWait, failing_);
    return std::make_unique<Win32FileSystem>(kNoWait);
  }

 private:
  std::string list_;
  FailingReads failing_;
};

#else

class FailingReads : public FileOperations {
 public:
  ssize_t Read(int, void*, std::size_t) override {
    errno = EIO;
    return -1;
  }
};

class SystemDisk : public ContractDisk {
 public:
  void SetUp(const std::string& folder) override {
    list_ = folder + "/list.txt";
  }
  std::string ListFile() const override { return list_; }
  std::unique_ptr<FileSystem> Run(Reads reads) override {
    constexpr std::chrono::milliseconds kNoWait(0);
    if (reads == Reads::kFail)
      return std::make_unique<PosixFileSystem>(kNoWait, failing_);
    return std::make_unique<PosixFileSystem>(kNoWait);
  }

 private:
  std::string list_;
  FailingReads failing_;
};

#endif

template <typename Disk>
class FileSystemContractTest : public TemporaryFolderTest {
 protected:
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    Write("list.txt", kOld);
    disk.SetUp(dir);
    list = disk.ListFile();
  }

  // A run's read of the list file, or "<STATUS>" when it fails; a failed
  // read must leave no content behind.
  std::string ReadList(FileSystem& run) {
    std::string content = "left over";
    const ReadStatus status = run.ReadForUpdate(list, content);
    if (status == ReadStatus::kOk) return content;
    EXPECT_EQ(content, "");
    return status == ReadStatus::kOpenFailed ? "<open failed>"
                                             : "<read failed>";
  }

  Disk disk;
  std::string list;
};

using Disks = testing::Types<FakeContractDisk, SystemDisk>;
TYPED_TEST_SUITE(FileSystemContractTest, Disks);

TYPED_TEST(FileSystemContractTest, ASuccessfulReadHoldsTheLockUntilReplaced) {
  auto first = this->disk.Run(Reads::kSucceed);
  auto second = this->disk.Run(Reads::kSucceed);
  ASSERT_EQ(this->ReadList(*first), kOld);
  EXPECT_EQ(this->ReadList(*second), "<open failed>");
  ASSERT_EQ(first->ReplaceFile(this->list, "new"), WriteStatus::kOk);
  EXPECT_EQ(this->ReadList(*second), "new");
}

TYPED_TEST(FileSystemContractTest, AFailedReadHoldsNoLock) {
  auto failing = this->disk.Run(Reads::kFail);
  auto next = this->disk.Run(Reads::kSucceed);
  EXPECT_EQ(this->ReadList(*failing), "<read failed>");
  // While the failed run still lives, as it does while it shows its message.
  EXPECT_EQ(this->ReadList(*next), kOld);
}

TYPED_TEST(FileSystemContractTest, AFileThatDoesNotOpenHoldsNoLock) {
  auto run = this->disk.Run(Reads::kSucceed);
  auto next = this->disk.Run(Reads::kSucceed);
  ASSERT_EQ(this->ReadList(*run), kOld);
  // Locked by run, the file does not open for next; neither does a missing
  // one for run, which gives up the lock it held on reading anew.
  EXPECT_EQ(this->ReadList(*next), "<open failed>");
  std::string content;
  EXPECT_EQ(run->ReadForUpdate(this->list + ".missing", content),
            ReadStatus::kOpenFailed);
  EXPECT_EQ(this->ReadList(*next), kOld);
}

TYPED_TEST(FileSystemContractTest, ReleasingOrEndingTheRunGivesUpTheLock) {
  auto run = this->disk.Run(Reads::kSucceed);
  ASSERT_EQ(this->ReadList(*run), kOld);
  run->ReleaseUpdateLock();
  auto next = this->disk.Run(Reads::kSucceed);
  ASSERT_EQ(this->ReadList(*next), kOld);
  next.reset();
  EXPECT_EQ(this->ReadList(*run), kOld);
}

}  // namespace
}  // namespace reclist
