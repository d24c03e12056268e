/*
 * Encodes and decodes a redo file: a head mark, the identity's length in 4 bytes and the content's
 * length in 8, the identity, the content, then a trailer of an 8-byte checksum over header and
 * content followed by an end mark. EncodeRedo builds the header, derives the trailer from it and
 * the content, and joins the three. DecodeRedo checks the marks, checks that the stated lengths
 * add up to the file's exact size, and recomputes the trailer. Only then does it compare the
 * identity, so kForeign means an intact file made for another identity; any other failure yields a
 * default DecodedRedo.
 */
#include "platform/redo_journal.h"

#include <new>

#include "platform/checked_size.h"

namespace reclist {

// Writes the low `bytes` bytes of value, least significant first, and drops the rest; for example,
// 0x0102 with 4 bytes gives 02 01 00 00.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

namespace {

constexpr std::string_view kHeadMark = "RCLREDO1";
constexpr std::string_view kEndMark = "RCLDONE\n";
// With 8-byte marks, the header's fixed part is 8+4+8 = 20 bytes and the trailer is 8+8 = 16.
constexpr std::size_t kHeaderLength = kHeadMark.size() + 4 + 8;
constexpr std::size_t kTrailerLength = 8 + kEndMark.size();

// Undoes PutNumber by reading from the highest byte down; the caller must keep at+bytes within in.
std::uint64_t GetNumber(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8U) |
            static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// A 64-bit checksum that takes eight bytes a step, so that a list of tens of
// megabytes costs little next to writing it: each word is mixed in by a
// multiply and a shift, which any change of a byte, a zeroed block among
// them, spreads over the whole state.
class Checksum {
 public:
  // A partly filled word carries over between calls, so Add(header) followed by Add(content) sums
  // exactly what one Add of the joined bytes would.
  void Add(std::string_view bytes) {
    for (const char c : bytes) {
      word_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * filled_);
      if (++filled_ == 8) Mix();
    }
    length_ += bytes.size();
  }

  // The length goes into the last partial word, so trailing zero bytes still change the result.
  // This call changes the state, so a second call gives a different value.
  [[nodiscard]] std::uint64_t Value() {
    word_ ^= std::uint64_t{length_} << 3U;
    Mix();
    std::uint64_t x = state_;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
  }

 private:
  void Mix() {
    state_ = (state_ ^ word_) * 0x9E3779B97F4A7C15ULL;
    state_ ^= state_ >> 29U;
    word_ = 0;
    filled_ = 0;
  }

  std::uint64_t state_ = 0x6A09E667F3BCC908ULL;
  std::uint64_t word_ = 0;
  int filled_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace

// Empty where the sum overflows size_t; an identity of 10 bytes and content of 100 give
// 20+16+10+100 = 146.
std::optional<std::size_t> RedoFileSize(std::size_t identity_length,
                                        std::size_t content_length) {
  const auto around =
      CheckedAdd(kHeaderLength + kTrailerLength, identity_length);
  if (!around) return std::nullopt;
  return CheckedAdd(*around, content_length);
}

std::string RedoHeader(std::string_view identity, std::string_view content) {
  if (identity.size() > kLongestRedoIdentity) throw std::bad_alloc();
  std::string header(kHeadMark);
  PutNumber(header, identity.size(), 4);
  PutNumber(header, content.size(), 8);
  header.append(identity);
  return header;
}

std::string RedoTrailer(std::string_view header, std::string_view content) {
  Checksum sum;
  sum.Add(header);
  sum.Add(content);
  std::string trailer;
  PutNumber(trailer, sum.Value(), 8);
  trailer.append(kEndMark);
  return trailer;
}

std::string EncodeRedo(std::string_view identity, std::string_view content) {
  const std::optional<std::size_t> size =
      RedoFileSize(identity.size(), content.size());
  if (!size) throw std::bad_alloc();
  std::string file = RedoHeader(identity, content);
  // At this point file holds only the header, which is what the checksum must cover ahead of the
  // content.
  const std::string trailer = RedoTrailer(file, content);
  file.reserve(*size);
  file.append(content);
  file.append(trailer);
  return file;
}

DecodedRedo DecodeRedo(std::string_view file, std::string_view identity) {
  const DecodedRedo broken;
  // A file of at least 36 bytes keeps GetNumber's reads, at bytes 8 to 19, inside it.
  if (file.size() < kHeaderLength + kTrailerLength ||
      !file.starts_with(kHeadMark) || !file.ends_with(kEndMark)) {
    return broken;
  }
  const std::uint64_t identity_length = GetNumber(file, kHeadMark.size(), 4);
  const std::uint64_t content_length = GetNumber(file, kHeadMark.size() + 4, 8);
  if (identity_length > kLongestRedoIdentity) return broken;
  const std::optional<std::size_t> content_size = CheckedSize(content_length);
  if (!content_size) return broken;
  const std::optional<std::size_t> size =
      RedoFileSize(static_cast<std::size_t>(identity_length), *content_size);
  // Demands an exact size, so a file cut short or with bytes added is broken even when both marks
  // are in place.
  if (!size || *size != file.size()) return broken;

  const std::size_t content_at =
      kHeaderLength + static_cast<std::size_t>(identity_length);
  const std::string_view header = file.substr(0, content_at);
  const std::string_view content = file.substr(content_at, *content_size);
  const std::string trailer = RedoTrailer(header, content);
  if (file.substr(content_at + *content_size) != trailer) return broken;
  // The identity is compared only after the checksum has held.
  if (header.substr(kHeaderLength) != identity) {
    return {RedoCheck::kForeign, {}};
  }
  return {RedoCheck::kWhole, content};
}

}  // namespace reclist
