// Finding a byte in a block of text, as fast as the platform allows.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace reclist {

// The first byte equal to c in [data, data + size), or nullptr; reads eight
// bytes at a time.
inline const char* FindByteEightAtATime(const char* data, std::size_t size,
                                        char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // A byte equal to c becomes zero; the lowest flagged byte is the first
    // zero byte (flags above it may be false).
    const std::uint64_t x = word ^ pattern;
    const std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
    if (zeros != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return data + i + (std::countr_zero(zeros) >> 3);
      } else {
        for (std::size_t j = i;; ++j)
          if (data[j] == c) return data + j;
      }
    }
  }
  for (; i < size; ++i) {
    if (data[i] == c) return data + i;
  }
  return nullptr;
}

// The same search. The Windows C runtime reads one byte at a time (and so
// does Wine's), which makes it a good part of reading a large list there;
// other C libraries search faster than eight bytes at a time.
inline const char* FindByte(const char* data, std::size_t size, char c) {
#ifdef _WIN32
  return FindByteEightAtATime(data, size, c);
#else
  return static_cast<const char*>(std::memchr(data, c, size));
#endif
}

}  // namespace reclist
