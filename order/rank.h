// Ranks: the numbers of the runs of equal records, rising in list order.
#pragma once

#include <cstdint>
#include <limits>

namespace reclist {

// "No rank", wherever a rank may be missing: stored, or the result of a
// search that finds none.
inline constexpr std::uint32_t kNoRank =
    std::numeric_limits<std::uint32_t>::max();

}  // namespace reclist
