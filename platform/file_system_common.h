// What the disks of both platforms do alike: the pauses of a bounded wait,
// the names of the temporary files a save writes, and the room a read of the
// list file takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace reclist {

// How the pauses of a wait grow: from the first step, doubling, up to the
// longest.
struct BackoffSchedule {
  std::chrono::microseconds first;
  std::chrono::microseconds longest;
};

// The wait for another run to give up its lock on the list file.
inline constexpr BackoffSchedule kLockWaitSchedule{
    std::chrono::microseconds(1000), std::chrono::microseconds(50'000)};

// The pauses between the attempts of a wait. Each is drawn between half and
// one and a half of the current step, so that runs waiting for the same file
// do not keep trying in step.
class Backoff {
 public:
  Backoff(BackoffSchedule schedule, unsigned seed)
      : step_(schedule.first), longest_(schedule.longest), random_(seed) {}

  [[nodiscard]] std::chrono::microseconds NextPause() {
    const auto pause =
        step_ / 2 + std::chrono::microseconds(
                        random_() % static_cast<unsigned>(step_.count()));
    step_ = std::min(step_ * 2, longest_);
    return pause;
  }

 private:
  std::chrono::microseconds step_;
  std::chrono::microseconds longest_;
  std::minstd_rand random_;
};

// A save of the list file NAME writes its new content first to a new file
// beside it, ".NAME.reclist-" and six letters or digits, and only then puts
// it in the list file's place.
inline constexpr std::string_view kTemporaryInfix = ".reclist-";
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// ".NAME.reclist-", in the platform's characters for file names.
template <typename Char>
[[nodiscard]] std::basic_string<Char> TemporaryNamePrefix(
    std::basic_string_view<Char> list_name) {
  std::basic_string<Char> prefix(1, static_cast<Char>('.'));
  prefix.append(list_name);
  for (const char c : kTemporaryInfix) prefix.push_back(static_cast<Char>(c));
  return prefix;
}

template <typename Char>
[[nodiscard]] constexpr bool IsAsciiLetterOrDigit(Char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Whether part is what follows the prefix in a temporary file's name.
template <typename Char>
[[nodiscard]] bool IsTemporaryUniquePart(std::basic_string_view<Char> part) {
  return part.size() == kTemporaryUniqueLength &&
         std::all_of(part.begin(), part.end(), IsAsciiLetterOrDigit<Char>);
}

// A unique part made from random bits, for a system that does not make one.
template <typename Char>
[[nodiscard]] std::basic_string<Char> TemporaryUniquePart(
    std::uint64_t random) {
  constexpr std::string_view kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::basic_string<Char> part;
  for (std::size_t i = 0; i < kTemporaryUniqueLength; ++i) {
    part.push_back(static_cast<Char>(kDigits[random % kDigits.size()]));
    random /= kDigits.size();
  }
  return part;
}

// Gives contents room for a list file of size bytes, and some to spare for
// the rewritten list that the caller may build in the same text. False when
// this process cannot hold that much: the size and the sum are checked, so
// that in a 32-bit process a file of 4 GiB and more does not wrap around to a
// small size.
[[nodiscard]] bool ReserveForListFile(std::string& contents,
                                      std::uint64_t size);

}  // namespace reclist
