// A reorder as its cycles, so that it can be carried out many times at the
// cost of once: the runs' catch-ups (order/run_replay.h) and the even runs'
// words (order/even_run_words.h) both turn them.
//
// Contract: a table is a reorder of a run of its size: place j takes what
// stood at table[j]. CyclesOf lists the table's cycles, each as its length
// and then its places j, table[j], table[table[j]], ...; carrying the
// reorder out count times moves, along each cycle, what stood at
// cycle[t + count] to cycle[t] (indices around the cycle). Each call costs
// the table's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/checked_size.h"

namespace reclist {

// Runs shorter than this keep the tables and cycles of their reorders by
// length, made once; a longer run has them made anew as it needs them (its
// length changes as it grows, and few runs are that long).
inline constexpr std::size_t kTabledLength = 256;

[[nodiscard]] inline std::vector<std::uint32_t> CyclesOf(
    std::span<const std::uint32_t> table) {
  std::vector<std::uint32_t> cycles;
  cycles.reserve(AddSizes(table.size(), table.size()));
  std::vector<bool> seen(table.size());
  for (std::size_t start = 0; start < table.size(); ++start) {
    if (seen[start]) continue;
    const std::size_t at = cycles.size();
    cycles.push_back(0);
    for (std::size_t j = start; !seen[j]; j = table[j]) {
      seen[j] = true;
      cycles.push_back(static_cast<std::uint32_t>(j));
    }
    cycles[at] = static_cast<std::uint32_t>(cycles.size() - at - 1);
  }
  return cycles;
}

// Calls move(to, from) for every place: the reorder count times takes to's
// record from from.
template <typename Move>
void ForEachTurnedPlace(std::span<const std::uint32_t> cycles,
                        std::uint64_t count, Move move) {
  for (std::size_t at = 0; at < cycles.size();) {
    const std::size_t length = cycles[at];
    const std::span<const std::uint32_t> cycle = cycles.subspan(at + 1, length);
    const auto turn = static_cast<std::size_t>(count % length);
    for (std::size_t t = 0; t < length; ++t) {
      const std::size_t from = t + turn < length ? t + turn : t + turn - length;
      move(cycle[t], cycle[from]);
    }
    at += 1 + length;
  }
}

// Carries the reorder out count times on run; scratch is room for a copy.
inline void TurnCycles(std::span<const std::uint32_t> cycles,
                       std::uint64_t count, std::span<std::uint32_t> run,
                       std::vector<std::uint32_t>& scratch) {
  scratch.assign(run.begin(), run.end());
  ForEachTurnedPlace(cycles, count, [&](std::uint32_t to, std::uint32_t from) {
    run[to] = scratch[from];
  });
}

// Fills table, of the size of the tables the cycles came from, with the
// table of the reorder carried out count times.
inline void TurnedTable(std::span<const std::uint32_t> cycles,
                        std::uint64_t count, std::span<std::uint32_t> table) {
  ForEachTurnedPlace(cycles, count, [&](std::uint32_t to, std::uint32_t from) {
    table[to] = from;
  });
}

}  // namespace reclist
