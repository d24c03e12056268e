/*
 * Allocates large blocks with 2 MiB alignment and asks for huge pages through madvise where
 * MADV_HUGEPAGE exists; smaller blocks, and all blocks elsewhere, use plain operator new.
 * FreeLarge picks its branch from the size alone, so it needs the same byte count the block was
 * allocated with.
 */
#include "platform/large_memory.h"

#include <cstdint>
#include <cstdlib>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace reclist {

namespace {

#if defined(MADV_HUGEPAGE)
// aligned_alloc wants a size that is a multiple of the alignment: 3 MiB rounds up to 4 MiB.
std::size_t RoundUp(std::size_t bytes) {
  return AddSizes(bytes, kLargeBlockSize - 1) / kLargeBlockSize *
         kLargeBlockSize;
}
#endif

// Only a hint: without large pages the memory works the same.
void HintLargePages([[maybe_unused]] void* block,
                    [[maybe_unused]] std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // madvise needs whole pages; the pages at the edges are left as they are.
  constexpr std::uintptr_t kPage = 4096;
  // A block at 0x1010 of 0x3000 bytes gives first 0x2000 and last 0x4000, so 0x2000 bytes are
  // hinted.
  const auto first =
      (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto last =
      (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (last > first) {
    (void)::madvise(reinterpret_cast<void*>(first), last - first,
                    MADV_HUGEPAGE);
  }
#endif
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargeBlockSize) {
    void* block = std::aligned_alloc(kLargeBlockSize, RoundUp(bytes));
    if (block == nullptr) throw std::bad_alloc();
    HintLargePages(block, RoundUp(bytes));
    return block;
  }
#endif
  return ::operator new(bytes);
}

void FreeLarge(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  if (bytes >= kLargeBlockSize) {
    std::free(block);
    return;
  }
#endif
  ::operator delete(block);
}

void ReserveLarge(std::string& text, std::size_t bytes) {
  if (bytes <= text.capacity()) return;
  text.reserve(bytes);
  // The hint covers the string's whole capacity, which reserve may make larger than asked.
  if (bytes >= kLargeBlockSize) HintLargePages(text.data(), text.capacity());
}

}  // namespace reclist
