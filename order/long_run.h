// Long runs of equal records that grow one record at a time, each record
// followed by a sort of the whole list.
//
// Every such step moves records by place alone: appending to a run and
// sorting gives ReorderEqualRun of the run with the record appended. So a
// run that starts in some order and then takes m records ends in the order
// that a run loaded from empty ends in at the same final length, with the
// records relabelled. That fresh order depends on the length alone, and is
// made once per length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reclist {

// The places of a run loaded from empty, one record and one sort at a time:
// element i is the arrival number (from 0) of the record at place i after
// the last record's sort. Made by FreshRunOrders.
using FreshOrder = std::vector<std::uint32_t>;

// The length of the queue (about half the run) from which FreshRunOrders
// keeps it as forests rather than as an array: below it, block moves are
// faster.
inline constexpr std::size_t kForestQueueSize = 1 << 13;

// The fresh orders of all these lengths, in one pass up to the longest.
// lengths must rise strictly; orders receives one order per length. Up to
// the longest n, about n²/16 record moves below 2 * kForestQueueSize, and
// about n^1.5 √log n past it, in about 9 bytes a record besides the
// orders.
// forest_queue_size is kForestQueueSize but in tests, which lower it to
// reach the forests on short runs.
void FreshRunOrders(std::span<const std::size_t> lengths,
                    std::vector<FreshOrder>& orders,
                    std::size_t forest_queue_size = kForestQueueSize);

// A run whose first fresh_base.size() records stood in their place order
// when the rest were appended, in the order they stand, one at a time, each
// followed by a sort. Puts the run in its order after the last sort.
// fresh_base and fresh_total are the fresh orders of the two lengths.
void RelabelFreshOrder(std::span<const std::uint32_t> fresh_base,
                       std::span<const std::uint32_t> fresh_total,
                       std::span<std::uint32_t> run,
                       std::vector<std::uint32_t>& scratch);

}  // namespace reclist
