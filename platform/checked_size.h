// Sums and products of counts and sizes that cannot wrap around. On a 32-bit
// build, size_t ends at 4 GiB, and a count read from a file times the size of
// a record passes that easily; wrapped, it would ask for a small block that
// the records are then written past. Every such size is made here instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

namespace reclist {

inline constexpr std::size_t kMostSize =
    std::numeric_limits<std::size_t>::max();

// a + b, or nothing when that does not fit in size_t.
[[nodiscard]] constexpr std::optional<std::size_t> CheckedAdd(
    std::size_t a, std::size_t b) noexcept {
  if (b > kMostSize - a) return std::nullopt;
  return a + b;
}

// a * b, or nothing when that does not fit in size_t.
[[nodiscard]] constexpr std::optional<std::size_t> CheckedMultiply(
    std::size_t a, std::size_t b) noexcept {
  if (a != 0 && b > kMostSize / a) return std::nullopt;
  return a * b;
}

// A length of 64 bits (a file's, say) as a size_t, or nothing when this
// process cannot even count that many bytes.
[[nodiscard]] constexpr std::optional<std::size_t> CheckedSize(
    std::uint64_t length) noexcept {
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (length > std::uint64_t{kMostSize}) return std::nullopt;
  }
  return static_cast<std::size_t>(length);
}

// The same for sizes of memory to be had: a size that does not fit is
// memory that cannot be had, so it fails as an allocation does.
[[nodiscard]] constexpr std::size_t AddSizes(std::size_t a, std::size_t b) {
  if (const auto sum = CheckedAdd(a, b)) return *sum;
  throw std::bad_alloc();
}

[[nodiscard]] constexpr std::size_t MultiplySizes(std::size_t a,
                                                  std::size_t b) {
  if (const auto product = CheckedMultiply(a, b)) return *product;
  throw std::bad_alloc();
}

}  // namespace reclist
