#include "order/long_run.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "order/run_reorders.h"

namespace reclist {

namespace {

// Below, pi_s is ReorderEqualRun on s records, and D_s(X) = pi_s(reverse X):
// pi_(s div 2) on each half, a middle of odd s staying. Both undo
// themselves. Every step works in place on the run's memory.
//
// A run that stands as pi_k(X), with y appended and sorted, stands as
// pi_(k+1)(pi_k(X) ++ [y]); AppendSorted and its twin GrowD in D coordinates
// make that from X by halves. Most of their work is the queue steps
// PopPushPi and PopPushD: in the coordinates of pi_s (or D_s) the run's
// first record leaves and a new one comes in at the end. In place they
// cost one visit per record, through a table for short runs; the rest are
// whole-block moves.

enum class Coordinates { kPi, kD };

// A queue step on a short run as a table: the run's new place j takes old
// place at[j], where place size is the incoming record; out is the place of
// the record that leaves.
constexpr std::size_t kTabled = 48;
struct QueueTable {
  std::array<std::uint8_t, kTabled> at{};
  std::uint8_t out = 0;
};

using QueueTables = std::array<QueueTable, kTabled + 1>;

// The queue steps of every size up to kTabled as tables, made by the
// compiler (below, from the steps themselves).
template <Coordinates kCoordinates>
const QueueTables& QueueTablesOf();

std::uint32_t ApplyTable(const QueueTable& table, std::uint32_t* run,
                         std::size_t size, std::uint32_t incoming) {
  std::array<std::uint32_t, kTabled + 1> old;
  // Runs below kTabled reach the tables at half that or more; two copies of
  // a fixed size are much faster than one of a varying size.
  constexpr std::size_t kPiece = kTabled / 2;
  if (size >= kPiece) {
    std::memcpy(old.data(), run, kPiece * sizeof(std::uint32_t));
    std::memcpy(old.data() + size - kPiece, run + size - kPiece,
                kPiece * sizeof(std::uint32_t));
  } else {
    for (std::size_t j = 0; j < size; ++j) old[j] = run[j];
  }
  old[size] = incoming;
  for (std::size_t j = 0; j < size; ++j) run[j] = old[table.at[j]];
  return old[table.out];
}

// In pi coordinates, run becomes pi_s(shift(pi_s(run), incoming)), where
// shift drops the first and appends incoming; returns the dropped
// pi_s(run)[0]. In D coordinates the same with D_s.
template <Coordinates kCoordinates, bool kUseTables>
constexpr std::uint32_t PopPush(std::uint32_t* run, std::size_t size,
                                std::uint32_t incoming) {
  if (size == 0) return incoming;
  if constexpr (kUseTables) {
    if (size <= kTabled)
      return ApplyTable(QueueTablesOf<kCoordinates>()[size], run, size,
                        incoming);
  }
  if (size == 1) {
    const std::uint32_t out = run[0];
    run[0] = incoming;
    return out;
  }
  constexpr Coordinates kHalves =
      kCoordinates == Coordinates::kPi ? Coordinates::kD : Coordinates::kPi;
  const std::size_t half = size / 2;
  std::uint32_t* left = run;
  std::uint32_t* right = run + size - half;
  if (size % 2 == 1) {
    const std::uint32_t middle = run[half];
    if constexpr (kCoordinates == Coordinates::kPi) {
      // pi_s(L, m, R) = D(R), m, D(L): the halves trade places.
      const std::uint32_t out =
          PopPush<kHalves, kUseTables>(right, half, middle);
      run[half] = PopPush<kHalves, kUseTables>(left, half, incoming);
      return out;
    } else {
      const std::uint32_t out =
          PopPush<kHalves, kUseTables>(left, half, middle);
      run[half] = PopPush<kHalves, kUseTables>(right, half, incoming);
      return out;
    }
  }
  if constexpr (kCoordinates == Coordinates::kPi) {
    const std::uint32_t passed =
        PopPush<kHalves, kUseTables>(left, half, incoming);
    return PopPush<kHalves, kUseTables>(right, half, passed);
  } else {
    const std::uint32_t passed =
        PopPush<kHalves, kUseTables>(right, half, incoming);
    return PopPush<kHalves, kUseTables>(left, half, passed);
  }
}

template <Coordinates kCoordinates>
constexpr QueueTables MakeTables() {
  QueueTables tables{};
  for (std::size_t size = 1; size <= kTabled; ++size) {
    std::array<std::uint32_t, kTabled + 1> places{};
    for (std::size_t j = 0; j < size; ++j)
      places[j] = static_cast<std::uint32_t>(j);
    const std::uint32_t out = PopPush<kCoordinates, false>(
        places.data(), size, static_cast<std::uint32_t>(size));
    for (std::size_t j = 0; j < size; ++j)
      tables[size].at[j] = static_cast<std::uint8_t>(places[j]);
    tables[size].out = static_cast<std::uint8_t>(out);
  }
  return tables;
}

template <Coordinates kCoordinates>
const QueueTables& QueueTablesOf() {
  static constexpr QueueTables kTables = MakeTables<kCoordinates>();
  return kTables;
}

std::uint32_t PopPushPi(std::uint32_t* run, std::size_t size,
                        std::uint32_t incoming) {
  return PopPush<Coordinates::kPi, true>(run, size, incoming);
}

std::uint32_t PopPushD(std::uint32_t* run, std::size_t size,
                       std::uint32_t incoming) {
  return PopPush<Coordinates::kD, true>(run, size, incoming);
}

void GrowD(std::uint32_t* run, std::size_t size, std::uint32_t incoming);

// run[0, size) becomes run[0, size] = pi_(size+1)(pi_size(run) ++ [incoming]).
void AppendSorted(std::uint32_t* run, std::size_t size,
                  std::uint32_t incoming) {
  if (size == 0) {
    run[0] = incoming;
    return;
  }
  const std::size_t half = size / 2;
  if (size % 2 == 1) {
    // Each half grows by one in D coordinates; the middle goes to the right.
    const std::uint32_t middle = run[half];
    GrowD(run + half + 1, half, middle);
    GrowD(run, half, incoming);
    return;
  }
  // The right half only moves up; the left pops and pushes in D coordinates.
  std::memmove(run + half + 1, run + half, half * sizeof(std::uint32_t));
  run[half] = PopPushD(run, half, incoming);
}

// run[0, size) becomes run[0, size] = D_(size+1)(D_size(run) ++ [incoming]).
void GrowD(std::uint32_t* run, std::size_t size, std::uint32_t incoming) {
  if (size == 0) {
    run[0] = incoming;
    return;
  }
  const std::size_t half = size / 2;
  if (size % 2 == 1) {
    const std::uint32_t middle = run[half];
    AppendSorted(run + half + 1, half, incoming);
    AppendSorted(run, half, middle);
    return;
  }
  // The left half stays; the right pops and pushes in pi coordinates.
  std::memmove(run + half + 1, run + half, half * sizeof(std::uint32_t));
  run[half] = PopPushPi(run + half + 1, half, incoming);
}

}  // namespace

void FreshRunOrders(std::span<const std::size_t> lengths,
                    std::vector<FreshOrder>& orders) {
  // With y1, y2, ... the records as they arrive, the run just before the
  // sort of record 2g+1 is D_g(y2, y4, ..., y2g) ++ Z_g ++ [y(2g+1)], where
  // Z_1 = [y1] and Z_(g+1) = D_(g+1)(D_g(Z_g[1:] ++ [y(2g+1)]) ++ [Z_g[0]]).
  // So only the queue Z, about half the run, takes work on every second
  // record; the rest is put together for the lengths asked for.
  orders.clear();
  orders.resize(lengths.size());
  if (lengths.empty()) return;
  const std::size_t longest = lengths.back();
  // Z moves up one place with every record it takes at its end.
  FreshOrder queue(longest + 2);
  std::size_t queue_start = 0;
  std::size_t queue_size = 0;
  for (std::size_t next = 0; next < lengths.size(); ++next) {
    const std::size_t length = lengths[next];
    FreshOrder& order = orders[next];
    if (length == 0) continue;
    const std::size_t g = (length - 1) / 2;
    while (queue_size < g) {
      if (queue_size == 0) {
        queue[0] = 0;
      } else {
        const std::uint32_t first = queue[queue_start++];
        queue[queue_start + queue_size - 1] =
            static_cast<std::uint32_t>(2 * queue_size);
        GrowD(queue.data() + queue_start, queue_size, first);
      }
      ++queue_size;
    }
    order.resize(length);
    for (std::size_t i = 0; i < g; ++i)
      order[i] = static_cast<std::uint32_t>(2 * (g - i) - 1);
    ReorderEqualRun(std::span(order).first(g));
    std::copy_n(queue.begin() + static_cast<std::ptrdiff_t>(queue_start), g,
                order.begin() + static_cast<std::ptrdiff_t>(g));
    order[2 * g] = static_cast<std::uint32_t>(2 * g);
    if (length % 2 == 1) {
      ReorderEqualRun(order);
    } else {
      AppendSorted(order.data(), 2 * g + 1,
                   static_cast<std::uint32_t>(2 * g + 1));
    }
  }
}

void RelabelFreshOrder(std::span<const std::uint32_t> fresh_base,
                       std::span<const std::uint32_t> fresh_total,
                       std::span<std::uint32_t> run,
                       std::vector<std::uint32_t>& scratch) {
  // The fresh run's record a stands for label[a]: the base records by the
  // places the fresh run had them in, the appended ones by their arrival.
  scratch.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < fresh_base.size(); ++j)
    scratch[fresh_base[j]] = run[j];
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = scratch[fresh_total[i]];
}

}  // namespace reclist
