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
#include <type_traits>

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

// The files a run keeps beside the list file NAME are named after it: a
// dot, the stem below, and a suffix. A save writes its new content first to
// ".NAME.reclist-" and six letters or digits, and only then puts it in the
// list file's place; the update lock is ".NAME.reclist-lock", and on POSIX
// a rewrite in place keeps its redo file at ".NAME.reclist-redo".
inline constexpr std::string_view kTemporaryInfix = ".reclist-";
inline constexpr std::string_view kLockSuffix = ".reclist-lock";
// The redo file of a rewrite in place, where the list's folder takes it.
inline constexpr std::string_view kRedoSuffix = ".reclist-redo";
inline constexpr std::size_t kTemporaryUniqueLength = 6;

// The longest file name the list's folder takes, in the platform's units for
// file names (bytes on POSIX, UTF-16 units on Windows): 255 on the file
// systems of both.
inline constexpr std::size_t kLongestFileName = 255;

// The longest suffix after the stem: a temporary file's.
inline constexpr std::size_t kLongestSideSuffix =
    kTemporaryInfix.size() + kTemporaryUniqueLength;
static_assert(kLockSuffix.size() <= kLongestSideSuffix);
static_assert(kRedoSuffix.size() <= kLongestSideSuffix);

// The hash that tells apart the cut stems of long names, FNV-1a over the
// name's units: the same on every run, so that a later run still knows a
// leftover as its own.
template <typename Char>
[[nodiscard]] constexpr std::uint32_t SideNameHash(
    std::basic_string_view<Char> name) {
  std::uint32_t hash = 2166136261U;
  for (const Char c : name) {
    hash = (hash ^ static_cast<std::uint32_t>(
                       static_cast<std::make_unsigned_t<Char>>(c))) *
           16777619U;
  }
  return hash;
}

// Whether a cut before name[at] would split one character: a UTF-8
// continuation byte, or the low half of a UTF-16 surrogate pair.
template <typename Char>
[[nodiscard]] constexpr bool IsInsideCharacter(
    std::basic_string_view<Char> name, std::size_t at) {
  const auto unit = static_cast<std::uint32_t>(
      static_cast<std::make_unsigned_t<Char>>(name[at]));
  if constexpr (sizeof(Char) == 1) {
    return (unit & 0xC0U) == 0x80U;
  } else {
    return unit >= 0xDC00U && unit <= 0xDFFFU;
  }
}

// The length of the mark a hashed stem ends in: "~" and eight hex digits.
inline constexpr std::size_t kStemHashLength = 1 + 8;

// Whether name ends as a hashed stem does: "~" and eight hex digits, in
// either case, as a file system that ignores case would match them.
template <typename Char>
[[nodiscard]] constexpr bool EndsLikeHashedStem(
    std::basic_string_view<Char> name) {
  if (name.size() < kStemHashLength) return false;
  const std::basic_string_view<Char> mark =
      name.substr(name.size() - kStemHashLength);
  if (mark[0] != static_cast<Char>('~')) return false;
  for (const Char c : mark.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                     (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// ".NAME", the start of every file the run keeps beside the list NAME. Where
// that and the longest suffix would not fit in one file name, NAME is cut at
// a character's start and "~" and eight hex digits of the whole name's hash
// stand after it, so that the side files of a long name fit wherever the
// name itself fits, and lists whose names begin alike still get their own.
// A name that itself ends in such a mark is hashed too, however short, so
// that no whole name can spell another name's hashed stem: every stem that
// ends in the mark is a hashed one.
template <typename Char>
[[nodiscard]] std::basic_string<Char> SideFileStem(
    std::basic_string_view<Char> list_name) {
  constexpr std::size_t kLongestStem = kLongestFileName - kLongestSideSuffix;
  std::basic_string<Char> stem(1, static_cast<Char>('.'));
  if (1 + list_name.size() <= kLongestStem && !EndsLikeHashedStem(list_name)) {
    stem.append(list_name);
    return stem;
  }
  std::size_t cut =
      std::min(list_name.size(), kLongestStem - 1 - kStemHashLength);
  while (cut > 0 && cut < list_name.size() &&
         IsInsideCharacter(list_name, cut)) {
    --cut;
  }
  stem.append(list_name.substr(0, cut));
  stem.push_back(static_cast<Char>('~'));
  constexpr std::string_view kHex = "0123456789abcdef";
  const std::uint32_t hash = SideNameHash(list_name);
  for (int shift = 28; shift >= 0; shift -= 4) {
    stem.push_back(static_cast<Char>(kHex[(hash >> shift) & 0xFU]));
  }
  return stem;
}

// The stem of the list's side files with a suffix after it.
template <typename Char>
[[nodiscard]] std::basic_string<Char> SideFileName(
    std::basic_string_view<Char> list_name, std::string_view suffix) {
  std::basic_string<Char> name = SideFileStem(list_name);
  for (const char c : suffix) name.push_back(static_cast<Char>(c));
  return name;
}

// The stem and ".reclist-", which a temporary file's unique part follows.
template <typename Char>
[[nodiscard]] std::basic_string<Char> TemporaryNamePrefix(
    std::basic_string_view<Char> list_name) {
  return SideFileName(list_name, kTemporaryInfix);
}

// The name of the lock file beside the list.
template <typename Char>
[[nodiscard]] std::basic_string<Char> LockFileNameFor(
    std::basic_string_view<Char> list_name) {
  return SideFileName(list_name, kLockSuffix);
}

// The name of the redo file beside the list.
template <typename Char>
[[nodiscard]] std::basic_string<Char> RedoFileNameFor(
    std::basic_string_view<Char> list_name) {
  return SideFileName(list_name, kRedoSuffix);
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
