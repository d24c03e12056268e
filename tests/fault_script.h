// What the scripted file operations of every platform share: the log of the
// calls made, the choice of the call to fail (once, or with every later call
// of its kind), and a disk that takes only so many more bytes. Each
// platform's operations log their calls here and set their own error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace reclist {

// CallRecord holds at least `name`, the operation, and `path`, what it acted
// on as far as known (may be empty).
template <typename CallRecord>
class FaultScript {
 public:
  using Call = CallRecord;

  enum class Repeat {
    kOnce,             // only the chosen call fails
    kEveryLaterOfKind  // so does every later call of the same operation
  };

  // Every call made, in order.
  std::vector<Call> calls;

  // The call (counted from 1) to fail; 0 for none.
  std::size_t fail_at = 0;
  Repeat repeat = Repeat::kOnce;
  // Set to the failed call once a failure was injected.
  std::optional<Call> failed;
  std::size_t failures_injected = 0;

  // Bytes the disk still takes; writes beyond it are cut short, then fail
  // as on a full disk.
  std::optional<std::size_t> space_left;

 protected:
  // Logs the call and tells whether it is to fail.
  [[nodiscard]] bool LogAndChoose(Call call) {
    calls.push_back(std::move(call));
    const bool chosen = calls.size() == fail_at;
    const bool repeated = repeat == Repeat::kEveryLaterOfKind && failed &&
                          failed->name == calls.back().name;
    if (!chosen && !repeated) return false;
    if (!failed) failed = calls.back();
    ++failures_injected;
    return true;
  }

  [[nodiscard]] bool DiskFull() const { return space_left && *space_left == 0; }
  // How much of a write of `size` bytes the disk takes.
  [[nodiscard]] std::size_t Room(std::size_t size) const {
    return space_left ? std::min(size, *space_left) : size;
  }
  void Took(std::size_t written) {
    if (space_left) *space_left -= written;
  }
};

}  // namespace reclist
