/*
 * Keeps, per tree node, the product of the reorders owed to eager runs of one odd length as a byte
 * table, and picks which odd lengths get such a tree. Tag and Owe compose E or B into a node
 * through Then, PushDown hands a node's table to its two children before clearing it, and
 * ApplyAndClear carries a table out on a run. A node marked unchanged holds no table, so the first
 * Then on it copies instead of composing.
 */
#include "order/odd_length_lane.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "order/run_reorders.h"
#include "platform/checked_size.h"

namespace reclist {
namespace {

// Each place is below the length, at most kLongest, so it fits a byte.
std::vector<std::uint8_t> Bytes(std::span<const std::uint32_t> places) {
  return std::vector<std::uint8_t>(places.begin(), places.end());
}

}  // namespace

OddLengthLane::OddLengthLane(std::size_t length)
    : length_(length),
      equal_run_(Bytes(TableOfReorder(length, ReorderEqualRun))),
      run_behind_(Bytes(TableOfReorder(length, ReorderRunBehind))),
      table_scratch_(length) {
  const std::vector<std::uint32_t> behind =
      TableOfReorder(length, ReorderRunBehind);
  const std::vector<std::uint32_t> rotated =
      TableOfReorder(length, ReorderRunBehindRotated);
  // The inverse of B's table, so composing it before the rotated table undoes the B a run already
  // got.
  std::vector<std::uint8_t> undo_behind(length);
  for (std::size_t j = 0; j < length; ++j)
    undo_behind[behind[j]] = static_cast<std::uint8_t>(j);
  rotated_fix_.resize(length);
  for (std::size_t j = 0; j < length; ++j)
    rotated_fix_[j] = undo_behind[rotated[j]];
}

void OddLengthLane::Allocate(std::size_t nodes) {
  tables_.assign(MultiplySizes(nodes, length_), 0);
  unchanged_.assign(nodes, 1);
}

void OddLengthLane::Then(std::size_t node, std::span<const std::uint8_t> next) {
  const std::span<std::uint8_t> table = TableOf(node);
  // An unchanged node is the identity, so the product is just next.
  if (unchanged_[node] != 0) {
    std::copy(next.begin(), next.end(), table.begin());
    unchanged_[node] = 0;
    return;
  }
  // The table is read at next[j] while written, so it is copied first.
  std::copy(table.begin(), table.end(), table_scratch_.begin());
  // The node's old table acts first, then next: with old [1,2,0] and next [2,0,1] the product is
  // [0,1,2].
  for (std::size_t j = 0; j < length_; ++j) table[j] = table_scratch_[next[j]];
}

void OddLengthLane::PushDown(std::size_t node) {
  const std::span<const std::uint8_t> parent = TableOf(node);
  Then(2 * node, parent);
  Then(2 * node + 1, parent);
  unchanged_[node] = 1;
}

void OddLengthLane::Tag(std::size_t node, Generator letter) {
  Then(node, letter == Generator::kEqualRun ? equal_run_ : run_behind_);
}

void OddLengthLane::Owe(std::size_t node, Generator letter) {
  // Marking the node unchanged first makes its table exactly the letter, dropping whatever it
  // held.
  unchanged_[node] = 1;
  Tag(node, letter);
}

void OddLengthLane::ApplyAndClear(std::size_t node,
                                  std::span<std::uint32_t> run) {
  const std::span<const std::uint8_t> table = TableOf(node);
  // The run is read while written, so it is copied first.
  scratch_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < length_; ++j) run[j] = scratch_[table[j]];
  unchanged_[node] = 1;
}

void OddLengthLane::FixRotated(std::span<std::uint32_t> run) {
  scratch_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < length_; ++j) run[j] = scratch_[rotated_fix_[j]];
}

void OddLengthLane::DumpNode(std::size_t node, std::string& out) const {
  out += " [";
  for (const std::uint8_t place : TableOf(node)) {
    out += " " + std::to_string(place);
  }
  out += " ]";
}

std::vector<std::size_t> OddLengthsWorthATree(
    std::span<const std::uint32_t> capacity) {
  // By capacity up to the longest kept length, the ranks and the sum of
  // 1 / capacity; both summed from the longest down give, for a length,
  // those over the ranks with room for it.
  std::array<double, OddLengthLane::kLongest + 2> ranks{}, weight{};
  for (const std::uint32_t room : capacity) {
    // Capacities above kLongest count once at kLongest + 1, so they have room for every length.
    if (room < kEagerLength) continue;
    const std::size_t at =
        std::min<std::size_t>(room, OddLengthLane::kLongest + 1);
    ranks[at] += 1;
    weight[at] += 1.0 / room;
  }
  std::vector<std::size_t> lengths;
  double ranks_with_room = 0, runs_at_once = 0;
  for (std::size_t length = OddLengthLane::kLongest + 1; length >= kEagerLength;
       --length) {
    ranks_with_room += ranks[length];
    runs_at_once += weight[length];
    if (length % 2 == 0 || length > OddLengthLane::kLongest) continue;
    const double k = static_cast<double>(length);
    const double by_tree = 3 * k * std::log2(ranks_with_room + 1);
    const double one_by_one = runs_at_once * (1 + k / 3);
    // With 1023 ranks with room and length 101, by_tree is 3 * 101 * 10 = 3030, so the tree pays
    // once about 88 runs lie at that length at once.
    if (one_by_one > by_tree) lengths.push_back(length);
  }
  std::reverse(lengths.begin(), lengths.end());
  return lengths;
}

}  // namespace reclist
