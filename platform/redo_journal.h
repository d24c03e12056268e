// The redo file of a rewrite in place: the whole new content of one list
// file, written and flushed before the first byte of the list is written
// over, so that a run killed part way leaves what the next run needs to
// finish the rewrite. It is the same on every platform; only where it is
// kept and how the list is named differ.
//
// Layout, all numbers little-endian:
//   8 bytes   "RCLREDO1"
//   4 bytes   length of the list's identity
//   8 bytes   length of the content
//   identity  the bytes that name the list file (device and inode, volume
//             serial and file ID): whatever the platform chooses
//   content   the new content of the list, whole
//   8 bytes   checksum of all the bytes before it
//   8 bytes   "RCLDONE\n"
// A file that ends early, carries a byte it should not, or was written for
// another list is never taken for a redo file of this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reclist {

// The longest identity a redo file carries.
inline constexpr std::size_t kLongestRedoIdentity = 64;

// Appends the low bytes of value, least significant first: how every
// number of a redo file is written, and how the disks write the numbers
// that make up a list's identity.
void PutNumber(std::string& out, std::uint64_t value, int bytes);

// The bytes before the content, and the bytes after it: written with the
// content between them, they are the redo file. Apart, so that a large
// content need not be copied to be written.
[[nodiscard]] std::string RedoHeader(std::string_view identity,
                                     std::string_view content);
[[nodiscard]] std::string RedoTrailer(std::string_view header,
                                      std::string_view content);

// The whole redo file in one block: header, content and trailer. Throws
// std::bad_alloc where that does not fit in memory.
[[nodiscard]] std::string EncodeRedo(std::string_view identity,
                                     std::string_view content);

// The size of the redo file for an identity and a content of these lengths,
// or nothing where that cannot be counted in this process.
[[nodiscard]] std::optional<std::size_t> RedoFileSize(
    std::size_t identity_length, std::size_t content_length);

enum class RedoCheck {
  kWhole,    // whole and for this list: its content is the list's new content
  kForeign,  // whole, but written for another list
  kBroken,   // not a whole redo file: torn, cut short, grown or not one at all
};

struct DecodedRedo {
  RedoCheck check = RedoCheck::kBroken;
  // Only for kWhole: the new content, a view into the decoded bytes.
  std::string_view content;
};

// Reads the bytes of a redo file, as the one for the list named identity.
[[nodiscard]] DecodedRedo DecodeRedo(std::string_view file,
                                     std::string_view identity);

}  // namespace reclist
