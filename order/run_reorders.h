// The three ways the list's quicksort reorders a run of records that compare
// equal, when the list around the run is in order. Which one a run gets
// depends on where it stands against a record appended out of order
// (order/run_replay.h); each depends on the run's length alone.
//
// Usable at compile time too, where the groups they generate are counted
// (order/reorder_groups.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reclist {

// A run sorted with the rest of the list in order around it, or a run that
// goes before an appended record: the run is reversed, then its first half
// is treated the same way, and so is its second; the middle element of a run
// of odd length stays. Doing it twice restores the run.
constexpr void ReorderEqualRun(std::span<std::uint32_t> run) {
  while (run.size() > 1) {
    std::reverse(run.begin(), run.end());
    const std::size_t half = run.size() / 2;
    ReorderEqualRun(run.first(half));
    run = run.last(half);
  }
}

// A run that goes after an appended record: reversed, then ReorderEqualRun
// on its first (k - 1) / 2 and on its last (k - 1) / 2 + 1 elements; for an
// even length k the one element between stays.
constexpr void ReorderRunBehind(std::span<std::uint32_t> run) {
  if (run.size() < 2) return;
  std::reverse(run.begin(), run.end());
  const std::size_t front = (run.size() - 1) / 2;
  ReorderEqualRun(run.first(front));
  ReorderEqualRun(run.last(front + 1));
}

// A run after an appended record that the sort's recursion passes the
// displaced record through (order/rotated_runs.h): ReorderEqualRun of the
// run with its first element moved to its end.
constexpr void ReorderRunBehindRotated(std::span<std::uint32_t> run) {
  if (run.size() < 2) return;
  std::rotate(run.begin(), run.begin() + 1, run.end());
  ReorderEqualRun(run);
}

// A reorder of runs of length as a table: element j of a reordered run is
// what stood at element table[j].
template <typename Reorder>
[[nodiscard]] std::vector<std::uint32_t> TableOfReorder(std::size_t length,
                                                        Reorder reorder) {
  std::vector<std::uint32_t> table(length);
  for (std::size_t j = 0; j < length; ++j)
    table[j] = static_cast<std::uint32_t>(j);
  reorder(std::span<std::uint32_t>(table));
  return table;
}

}  // namespace reclist
