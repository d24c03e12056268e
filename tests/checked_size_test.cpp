// Sizes at the edge of size_t, on whatever width it has here: the 32-bit
// build runs these too, where the edge is 4 GiB.
#include "platform/checked_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "order/run_replay.h"
#include "platform/large_memory.h"

namespace reclist {
namespace {

constexpr std::size_t kMost = kMostSize;
// The square root of 2^bits: half_bit * half_bit is the first product that
// wraps.
constexpr std::size_t kHalfBit = std::size_t{1} << (sizeof(std::size_t) * 4);

struct SizeCase {
  std::size_t a;
  std::size_t b;
  std::optional<std::size_t> want;
};

TEST(CheckedSizeTest, AddFailsExactlyWhereTheSumWraps) {
  const SizeCase cases[] = {
      {0, 0, 0},
      {kMost, 0, kMost},
      {0, kMost, kMost},
      {kMost, 1, std::nullopt},
      {1, kMost, std::nullopt},
      {kMost / 2, kMost / 2 + 1, kMost},
      {kMost / 2 + 1, kMost / 2 + 1, std::nullopt},
      {kMost, kMost, std::nullopt},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(CheckedAdd(c.a, c.b), c.want) << c.a << " + " << c.b;
    if (c.want) {
      EXPECT_EQ(AddSizes(c.a, c.b), *c.want);
    } else {
      EXPECT_THROW((void)AddSizes(c.a, c.b), std::bad_alloc);
    }
  }
}

TEST(CheckedSizeTest, MultiplyFailsExactlyWhereTheProductWraps) {
  const SizeCase cases[] = {
      {0, kMost, 0},
      {kMost, 0, 0},
      {1, kMost, kMost},
      {kMost, 1, kMost},
      {2, kMost / 2, kMost - 1},
      {2, kMost / 2 + 1, std::nullopt},
      {kHalfBit - 1, kHalfBit + 1, kMost},
      {kHalfBit, kHalfBit, std::nullopt},
      {kHalfBit, kHalfBit - 1, kMost - (kHalfBit - 1)},
      {kMost, kMost, std::nullopt},
      // A record pool's block for as many records as line feeds in a 64 MB
      // file: past 4 GiB, so it fits in 64 bits only.
      {std::size_t{67'108'864}, 64,
       sizeof(std::size_t) == 4 ? std::nullopt
                                : std::optional<std::size_t>{4'294'967'296}},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(CheckedMultiply(c.a, c.b), c.want) << c.a << " * " << c.b;
    if (c.want) {
      EXPECT_EQ(MultiplySizes(c.a, c.b), *c.want);
    } else {
      EXPECT_THROW((void)MultiplySizes(c.a, c.b), std::bad_alloc);
    }
  }
}

TEST(CheckedSizeTest, FileLengthsBeyondSizeTFail) {
  const bool narrow = sizeof(std::size_t) < sizeof(std::uint64_t);
  EXPECT_EQ(CheckedSize(0), std::size_t{0});
  EXPECT_EQ(CheckedSize(std::uint64_t{kMost}), kMost);
  for (const std::uint64_t length :
       {std::uint64_t{kMost} + (narrow ? 1 : 0), std::uint64_t{4} << 30,
        (std::uint64_t{4} << 30) + 60, ~std::uint64_t{0}}) {
    if (narrow && length > kMost) {
      EXPECT_EQ(CheckedSize(length), std::nullopt) << length;
    } else {
      EXPECT_EQ(CheckedSize(length), static_cast<std::size_t>(length))
          << length;
    }
  }
}

TEST(CheckedSizeTest, ContainersAskForNoWrappedSize) {
  // A count whose bytes size_t cannot hold: wrapped, that would be a
  // block of 16 bytes.
  LargeAllocator<std::uint64_t> allocator;
  EXPECT_THROW((void)allocator.allocate(kMost / sizeof(std::uint64_t) + 3),
               std::bad_alloc);
  // Runs whose capacities add up past 32 bits of records.
  const std::vector<std::uint32_t> capacity = {0xffffffffu, 1};
  EXPECT_THROW(RunReplay(2, capacity), std::bad_alloc);
}

}  // namespace
}  // namespace reclist
