// Memory for blocks of many megabytes, such as the records of a long list or
// the text of a whole list file. Where the system offers it, such blocks are
// backed by large pages: filling them then costs a few page faults instead
// of one per 4 KiB, which on large lists is a good part of a whole run.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "platform/checked_size.h"

namespace reclist {

// Blocks from this size on are allocated as large blocks.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;

[[nodiscard]] void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* block, std::size_t bytes) noexcept;

// Gives text room for bytes characters, in large pages where the block is
// large enough, so that filling it later costs few page faults.
void ReserveLarge(std::string& text, std::size_t bytes);

// An allocator for containers that may grow large.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    return static_cast<T*>(AllocateLarge(MultiplySizes(count, sizeof(T))));
  }
  // The product fitted when the block was allocated.
  void deallocate(T* block, std::size_t count) noexcept {
    FreeLarge(block, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace reclist
