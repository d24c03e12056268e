#include "order/long_run.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "order/run_reorders.h"
#include "platform/checked_size.h"

namespace reclist {

namespace {

// Below, E_s is ReorderEqualRun (E) on s records, and D_s(X) = E_s(reverse X):
// E_(s div 2) on each half, a middle of odd s staying. Both undo
// themselves. Every step works in place on the run's memory.
//
// A run that stands as E_k(X), with y appended and sorted, stands as
// E_(k+1)(E_k(X) ++ [y]); AppendSorted and its twin GrowD in D coordinates
// make that from X by halves. Most of their work is the queue steps
// PopPushE and PopPushD: in the coordinates of E_s (or D_s) the run's
// first record leaves and a new one comes in at the end. In place they
// cost one visit per record, through a table for short runs; the rest are
// whole-block moves.

enum class Coordinates { kE, kD };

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

// In E coordinates, run becomes E_s(shift(E_s(run), incoming)), where
// shift drops the first and appends incoming; returns the dropped
// E_s(run)[0]. In D coordinates the same with D_s.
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
      kCoordinates == Coordinates::kE ? Coordinates::kD : Coordinates::kE;
  const std::size_t half = size / 2;
  std::uint32_t* left = run;
  std::uint32_t* right = run + size - half;
  if (size % 2 == 1) {
    const std::uint32_t middle = run[half];
    if constexpr (kCoordinates == Coordinates::kE) {
      // E_s(L, m, R) = D(R), m, D(L): the halves trade places.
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
  if constexpr (kCoordinates == Coordinates::kE) {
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

std::uint32_t PopPushE(std::uint32_t* run, std::size_t size,
                       std::uint32_t incoming) {
  return PopPush<Coordinates::kE, true>(run, size, incoming);
}

std::uint32_t PopPushD(std::uint32_t* run, std::size_t size,
                       std::uint32_t incoming) {
  return PopPush<Coordinates::kD, true>(run, size, incoming);
}

void GrowD(std::uint32_t* run, std::size_t size, std::uint32_t incoming);

// run[0, size) becomes run[0, size] = E_(size+1)(E_size(run) ++ [incoming]).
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
  // The left half stays; the right pops and pushes in E coordinates.
  std::memmove(run + half + 1, run + half, half * sizeof(std::uint32_t));
  run[half] = PopPushE(run + half + 1, half, incoming);
}

// The queue Z of FreshRunOrders, once it is long, as a halving tree cut at
// depth cut_: the nodes above the cut keep only their middles, and each of
// the 2^cut_ nodes at the cut (all of one size s) keeps its records as a
// forest. A queue step then costs about 1.5 * 2^cut_ forest steps of
// log2(s) each, and the nodes at the cut are unpacked to an array and
// packed again only when their size changes, one step in 2^cut_.
//
// A forest of a node of size s: within the node's own halving tree, the
// records that are middles at depth d (bit d of s is set) are the leaves of
// one complete binary trie of height d, keyed by the choices b_0 .. b_(d-1)
// (0 left, 1 right) that lead to them, branching on b_(d-1) first and b_0
// last. Such a record stands at place sum_j b_j * ceil(s_j / 2) + s_d div 2
// with s_j = s >> j. Keyed so, the queue step (every record one place
// down, the first leaves, one enters at the end) is a decrement of the
// deepest-first key, and walks one path of the deepest trie. In E or D
// coordinates the same step flips the choices at even or odd depths.
class ForestQueue {
 public:
  // Takes the queue queue[0, size), cut at the depth that suits its size.
  void Pack(const std::uint32_t* queue, std::size_t size);

  // Writes the queue to queue[0, Size()).
  void Unpack(std::uint32_t* queue);

  [[nodiscard]] std::size_t Size() const { return size_; }

  // With m = Size(), Z becomes D_(m+1)(D_m(Z[1:] ++ [incoming]) ++ [Z[0]]),
  // one record longer. scratch is room for m + 1 records.
  void Step(std::uint32_t incoming, std::uint32_t* scratch);

 private:
  // The flips of each coordinates: bit j flips the choice at depth j.
  static constexpr std::uint32_t kPlain = 0;
  static constexpr std::uint32_t kEFlips = 0x55555555;
  static constexpr std::uint32_t kDFlips = 0xAAAAAAAA;
  static constexpr std::size_t kRootsPerForest = 32;

  using Node = std::array<std::uint32_t, 2>;

  // The depth to cut a queue of size at: the largest J with
  // 2 * 4^(J+1) <= size that leaves nodes of 16 or more below it. That
  // about evens the forest steps, 2^J walks of log2(size / 2^J) nodes a
  // record step, with the size / 2^J records packed again a step.
  static unsigned CutFor(std::size_t size);

  // Trie nodes of the forest of a node of size s.
  static std::size_t NodesFor(std::size_t s);

  // How many records each choice at depth j skips: ceil(s_j / 2).
  void SetWeights(std::size_t s);

  std::uint32_t* RootsOf(std::size_t forest) {
    return roots_.data() + forest * kRootsPerForest;
  }

  void PackForest(std::size_t forest, const std::uint32_t* run, std::size_t s);
  void UnpackForest(std::size_t forest, std::uint32_t* run, std::size_t s);
  // The trie of this height whose first record stands at place.
  void FillTrie(const std::uint32_t* run, unsigned height, std::uint32_t base,
                std::size_t place);
  void DrainTrie(std::uint32_t* run, unsigned height, std::uint32_t root,
                 std::size_t place) const;

  // The walk of every record from run[0, size) into the tree below the node
  // at (depth, index), and back.
  void PackBelow(const std::uint32_t* run, std::size_t size, unsigned depth,
                 std::size_t index);
  void UnpackBelow(std::uint32_t* run, std::size_t size, unsigned depth,
                   std::size_t index);

  // The queue steps of a batch of forests, with these flips: those whose
  // bit `block` of their number is parity. WalkDown finds every record that
  // leaves, before the steps above the cut that pass records on;
  // TakeWalked gives one forest's and takes the one that enters, and
  // BuildUp then puts those in. A queue step changes only its own forest,
  // and where its walk goes does not depend on the record that enters.
  void WalkDown(std::uint32_t flips, unsigned block, std::size_t parity);
  std::uint32_t TakeWalked(std::size_t forest, std::uint32_t incoming);
  void BuildUp(std::uint32_t flips);

  // The steps of the array code above, on the node at (depth, index) of
  // this size.
  std::uint32_t& MiddleOf(unsigned depth, std::size_t index) {
    return middles_[(std::size_t{1} << depth) - 1 + index];
  }
  std::uint32_t Shift(unsigned depth, std::size_t index, std::size_t size,
                      std::uint32_t incoming);
  template <Coordinates kCoordinates>
  std::uint32_t PopPush(unsigned depth, std::size_t index, std::size_t size,
                        std::uint32_t incoming);
  void GrowD(unsigned depth, std::size_t index, std::size_t size,
             std::uint32_t incoming);
  void AppendSorted(unsigned depth, std::size_t index, std::size_t size,
                    std::uint32_t incoming);
  // The forest at the cut grows by one, through the array step.
  void GrowForest(std::size_t forest, std::uint32_t incoming,
                  void (*grow)(std::uint32_t*, std::size_t, std::uint32_t));

  std::size_t size_ = 0;
  unsigned cut_ = 0;
  // Of every forest: its size, its height floor(log2 s), and the trie
  // nodes it may use (its nodes are nodes_[forest * capacity_, +capacity_)),
  // enough for the largest size it grows to before the next whole pack.
  std::size_t forest_size_ = 0;
  unsigned forest_height_ = 0;
  std::size_t capacity_ = 0;
  std::size_t max_forest_size_ = 0;
  std::array<std::size_t, kRootsPerForest> weights_{};
  // How far the place moves from one bottom node's key to the next, by the
  // trailing ones of the key.
  std::array<std::size_t, kRootsPerForest> steps_{};
  // The middles of the nodes above the cut, (depth, index) at
  // 2^depth - 1 + index.
  std::vector<std::uint32_t> middles_;
  // Of each forest, the root of its depth-d trie at d (at 0 the record).
  std::vector<std::uint32_t> roots_;
  std::vector<Node> nodes_;
  // One forest as an array, while it grows.
  std::vector<std::uint32_t> forest_run_;
  // The forests of the batch of queue steps under way; of each forest, the
  // path its walk took and the other side of every level on it, the record
  // that leaves and the record that enters.
  std::vector<std::size_t> batch_;
  std::vector<std::uint32_t> walked_;
  std::vector<std::uint32_t> outs_;
  std::vector<std::uint32_t> incomings_;
};

unsigned ForestQueue::CutFor(std::size_t size) {
  unsigned cut = 0;
  while (cut + 2 < 30 &&
         (std::uint64_t{2} << (2 * (cut + 2))) <= std::uint64_t{size} &&
         (size >> (cut + 2)) >= 16)
    ++cut;
  return cut;
}

std::size_t ForestQueue::NodesFor(std::size_t s) {
  std::size_t nodes = 0;
  for (unsigned d = 1; (s >> d) != 0; ++d)
    if ((s >> d) & 1) nodes += (std::size_t{1} << d) - 1;
  return nodes;
}

void ForestQueue::SetWeights(std::size_t s) {
  for (unsigned j = 0; j < kRootsPerForest; ++j)
    weights_[j] = ((s >> j) + 1) / 2;
  // Adding one to a key whose lowest c bits (choices 1 to c) are ones
  // clears those and sets choice c + 1; the sum wraps around when it falls.
  std::size_t cleared = 0;
  for (unsigned c = 0; c + 1 < kRootsPerForest; ++c) {
    steps_[c] = weights_[c + 1] - cleared;
    cleared += weights_[c + 1];
  }
}

void ForestQueue::FillTrie(const std::uint32_t* run, unsigned height,
                           std::uint32_t base, std::size_t place) {
  // Level by level from base: node i's children are 2i + 1 and 2i + 2, and
  // the last level's children are the records. The bottom nodes come in
  // the order of their keys, whose places step by steps_.
  const std::size_t bottom = (std::size_t{1} << (height - 1)) - 1;
  for (std::size_t i = 0; i < bottom; ++i)
    nodes_[base + i] = {static_cast<std::uint32_t>(base + 2 * i + 1),
                        static_cast<std::uint32_t>(base + 2 * i + 2)};
  const std::size_t skip = weights_[0];
  for (std::size_t key = 0; key <= bottom; ++key) {
    nodes_[base + bottom + key] = {run[place], run[place + skip]};
    place += steps_[static_cast<unsigned>(std::countr_one(key))];
  }
}

void ForestQueue::DrainTrie(std::uint32_t* run, unsigned height,
                            std::uint32_t root, std::size_t place) const {
  // The bottom nodes in the order of their keys; path[t] is the node at
  // level t above the current one, and the next key's path differs from
  // the level its lowest 0 bit chooses at.
  std::array<std::uint32_t, kRootsPerForest> path;
  path[0] = root;
  for (unsigned level = 1; level < height; ++level)
    path[level] = nodes_[path[level - 1]][0];
  const std::size_t last = (std::size_t{1} << (height - 1)) - 1;
  const std::size_t skip = weights_[0];
  for (std::size_t key = 0;; ++key) {
    const Node& node = nodes_[path[height - 1]];
    run[place] = node[0];
    run[place + skip] = node[1];
    if (key == last) return;
    const auto ones = static_cast<unsigned>(std::countr_one(key));
    place += steps_[ones];
    unsigned level = height - 1 - ones;
    path[level] = nodes_[path[level - 1]][1];
    for (++level; level < height; ++level)
      path[level] = nodes_[path[level - 1]][0];
  }
}

void ForestQueue::PackForest(std::size_t forest, const std::uint32_t* run,
                             std::size_t s) {
  std::uint32_t* roots = RootsOf(forest);
  std::size_t next = forest * capacity_;
  if (s & 1) roots[0] = run[s / 2];
  for (unsigned d = 1; (s >> d) != 0; ++d) {
    if (((s >> d) & 1) == 0) continue;
    roots[d] = static_cast<std::uint32_t>(next);
    FillTrie(run, d, static_cast<std::uint32_t>(next), (s >> d) / 2);
    next += (std::size_t{1} << d) - 1;
  }
}

void ForestQueue::UnpackForest(std::size_t forest, std::uint32_t* run,
                               std::size_t s) {
  const std::uint32_t* roots = RootsOf(forest);
  if (s & 1) run[s / 2] = roots[0];
  for (unsigned d = 1; (s >> d) != 0; ++d)
    if ((s >> d) & 1) DrainTrie(run, d, roots[d], (s >> d) / 2);
}

void ForestQueue::PackBelow(const std::uint32_t* run, std::size_t size,
                            unsigned depth, std::size_t index) {
  if (depth == cut_) {
    PackForest(index, run, size);
    return;
  }
  const std::size_t half = size / 2;
  if (size & 1) MiddleOf(depth, index) = run[half];
  PackBelow(run, half, depth + 1, 2 * index);
  PackBelow(run + size - half, half, depth + 1, 2 * index + 1);
}

void ForestQueue::UnpackBelow(std::uint32_t* run, std::size_t size,
                              unsigned depth, std::size_t index) {
  if (depth == cut_) {
    UnpackForest(index, run, size);
    return;
  }
  const std::size_t half = size / 2;
  if (size & 1) run[half] = MiddleOf(depth, index);
  UnpackBelow(run, half, depth + 1, 2 * index);
  UnpackBelow(run + size - half, half, depth + 1, 2 * index + 1);
}

void ForestQueue::Pack(const std::uint32_t* queue, std::size_t size) {
  size_ = size;
  cut_ = CutFor(size);
  forest_size_ = size >> cut_;
  forest_height_ = static_cast<unsigned>(std::bit_width(forest_size_)) - 1;
  // Room for the forests to grow by an eighth before the next whole pack.
  const std::size_t forests = std::size_t{1} << cut_;
  max_forest_size_ = forest_size_ + forest_size_ / 8 + 1;
  capacity_ = NodesFor(max_forest_size_);
  nodes_.resize(MultiplySizes(forests, capacity_));
  roots_.resize(MultiplySizes(forests, kRootsPerForest));
  middles_.resize(forests - 1);
  forest_run_.resize(AddSizes(max_forest_size_, 1));
  walked_.resize(MultiplySizes(forests, 2 * kRootsPerForest));
  outs_.resize(forests);
  incomings_.resize(forests);
  SetWeights(forest_size_);
  PackBelow(queue, size, 0, 0);
}

void ForestQueue::Unpack(std::uint32_t* queue) {
  UnpackBelow(queue, size_, 0, 0);
}

void ForestQueue::WalkDown(std::uint32_t flips, unsigned block,
                           std::size_t parity) {
  batch_.clear();
  const std::size_t forests = std::size_t{1} << cut_;
  for (std::size_t first = parity << block; first < forests;
       first += std::size_t{2} << block)
    for (std::size_t k = 0; k < (std::size_t{1} << block); ++k)
      batch_.push_back(first + k);
  const unsigned height = forest_height_;
  if (height == 0) {
    for (const std::size_t forest : batch_) outs_[forest] = RootsOf(forest)[0];
    return;
  }
  // Down the deepest trie to the record at the first place, keeping the
  // other side of every level: at level t, those that take the middles of
  // depth height - 1 - t (or, where that depth has none, move to its left
  // side). The walks of a group of forests go level by level together, so
  // that their loads from memory overlap.
  constexpr std::size_t kGroup = 8;
  for (std::size_t begin = 0; begin < batch_.size(); begin += kGroup) {
    const std::size_t count = std::min(kGroup, batch_.size() - begin);
    std::array<std::uint32_t, kGroup> at;
    std::array<std::uint32_t*, kGroup> walked;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t forest = batch_[begin + k];
      at[k] = RootsOf(forest)[height];
      walked[k] = walked_.data() + forest * 2 * kRootsPerForest;
    }
    for (unsigned level = 0; level < height; ++level) {
      const unsigned side = (flips >> (height - 1 - level)) & 1;
      for (std::size_t k = 0; k < count; ++k) {
        const Node& node = nodes_[at[k]];
        walked[k][2 * level] = at[k];
        walked[k][2 * level + 1] = node[1 - side];
        at[k] = node[side];
      }
    }
    for (std::size_t k = 0; k < count; ++k) outs_[batch_[begin + k]] = at[k];
  }
}

std::uint32_t ForestQueue::TakeWalked(std::size_t forest,
                                      std::uint32_t incoming) {
  incomings_[forest] = incoming;
  return outs_[forest];
}

void ForestQueue::BuildUp(std::uint32_t flips) {
  const unsigned height = forest_height_;
  for (const std::size_t forest : batch_) {
    std::uint32_t* roots = RootsOf(forest);
    if (height == 0) {
      roots[0] = incomings_[forest];
      continue;
    }
    // Back up the nodes walked: the old middles go to the side walked, the
    // way down to the last place continues on the other side.
    const std::uint32_t* walked = walked_.data() + forest * 2 * kRootsPerForest;
    std::uint32_t below = incomings_[forest];
    for (unsigned level = height; level-- > 0;) {
      const unsigned depth = height - 1 - level;
      const unsigned side = (flips >> depth) & 1;
      std::uint32_t moved = walked[2 * level + 1];
      if ((forest_size_ >> depth) & 1) std::swap(moved, roots[depth]);
      Node& node = nodes_[walked[2 * level]];
      node[side] = moved;
      node[1 - side] = below;
      below = walked[2 * level];
    }
  }
}

std::uint32_t ForestQueue::Shift(unsigned depth, std::size_t index,
                                 std::size_t size, std::uint32_t incoming) {
  if (depth == cut_) return TakeWalked(index, incoming);
  std::uint32_t passed = Shift(depth + 1, 2 * index + 1, size / 2, incoming);
  if (size & 1) std::swap(passed, MiddleOf(depth, index));
  return Shift(depth + 1, 2 * index, size / 2, passed);
}

template <Coordinates kCoordinates>
std::uint32_t ForestQueue::PopPush(unsigned depth, std::size_t index,
                                   std::size_t size, std::uint32_t incoming) {
  if (depth == cut_) return TakeWalked(index, incoming);
  constexpr Coordinates kHalves =
      kCoordinates == Coordinates::kE ? Coordinates::kD : Coordinates::kE;
  const std::size_t half = size / 2;
  const std::size_t left = 2 * index;
  const std::size_t right = left + 1;
  if (size & 1) {
    std::uint32_t& middle = MiddleOf(depth, index);
    if constexpr (kCoordinates == Coordinates::kE) {
      const std::uint32_t out =
          PopPush<kHalves>(depth + 1, right, half, middle);
      middle = PopPush<kHalves>(depth + 1, left, half, incoming);
      return out;
    } else {
      const std::uint32_t out = PopPush<kHalves>(depth + 1, left, half, middle);
      middle = PopPush<kHalves>(depth + 1, right, half, incoming);
      return out;
    }
  }
  if constexpr (kCoordinates == Coordinates::kE) {
    const std::uint32_t passed =
        PopPush<kHalves>(depth + 1, left, half, incoming);
    return PopPush<kHalves>(depth + 1, right, half, passed);
  } else {
    const std::uint32_t passed =
        PopPush<kHalves>(depth + 1, right, half, incoming);
    return PopPush<kHalves>(depth + 1, left, half, passed);
  }
}

void ForestQueue::GrowForest(std::size_t forest, std::uint32_t incoming,
                             void (*grow)(std::uint32_t*, std::size_t,
                                          std::uint32_t)) {
  UnpackForest(forest, forest_run_.data(), forest_size_);
  grow(forest_run_.data(), forest_size_, incoming);
  SetWeights(forest_size_ + 1);
  PackForest(forest, forest_run_.data(), forest_size_ + 1);
  SetWeights(forest_size_);
}

void ForestQueue::GrowD(unsigned depth, std::size_t index, std::size_t size,
                        std::uint32_t incoming) {
  if (depth == cut_) {
    GrowForest(index, incoming, reclist::GrowD);
    return;
  }
  const std::size_t half = size / 2;
  if (size & 1) {
    const std::uint32_t middle = MiddleOf(depth, index);
    AppendSorted(depth + 1, 2 * index + 1, half, incoming);
    AppendSorted(depth + 1, 2 * index, half, middle);
    return;
  }
  MiddleOf(depth, index) =
      PopPush<Coordinates::kE>(depth + 1, 2 * index + 1, half, incoming);
}

void ForestQueue::AppendSorted(unsigned depth, std::size_t index,
                               std::size_t size, std::uint32_t incoming) {
  if (depth == cut_) {
    GrowForest(index, incoming, reclist::AppendSorted);
    return;
  }
  const std::size_t half = size / 2;
  if (size & 1) {
    const std::uint32_t middle = MiddleOf(depth, index);
    GrowD(depth + 1, 2 * index + 1, half, middle);
    GrowD(depth + 1, 2 * index, half, incoming);
    return;
  }
  MiddleOf(depth, index) =
      PopPush<Coordinates::kD>(depth + 1, 2 * index, half, incoming);
}

void ForestQueue::Step(std::uint32_t incoming, std::uint32_t* scratch) {
  // The nodes at the cut grow in the steps that make size_ + 1 a multiple
  // of 2^cut_.
  const bool forests_grow = ((size_ + 1) & ((std::size_t{1} << cut_) - 1)) == 0;
  if (forests_grow &&
      (CutFor(size_ + 1) != cut_ || forest_size_ + 1 > max_forest_size_)) {
    // Packed again from an array, at the depth that suits the new size.
    Unpack(scratch);
    const std::uint32_t first = scratch[0];
    std::memmove(scratch, scratch + 1, (size_ - 1) * sizeof(std::uint32_t));
    scratch[size_ - 1] = incoming;
    reclist::GrowD(scratch, size_, first);
    Pack(scratch, size_ + 1);
    return;
  }
  // The shift steps every forest in plain coordinates.
  WalkDown(kPlain, cut_, 0);
  const std::uint32_t first = Shift(0, 0, size_, incoming);
  BuildUp(kPlain);
  // The growth goes down to the nodes of depth v (the first whose size is
  // even), which pop and push one child each: the right one in E
  // coordinates at even v, the left one in D coordinates at odd v. Below
  // it the coordinates change at every depth.
  const auto v = static_cast<unsigned>(std::countr_one(size_));
  std::uint32_t flips = kPlain;
  if (v < cut_) {
    const bool e_at_cut = (v % 2 == 0) == ((cut_ - v - 1) % 2 == 0);
    flips = e_at_cut ? kEFlips : kDFlips;
    WalkDown(flips, cut_ - v - 1, v % 2 == 0 ? 1 : 0);
  }
  GrowD(0, 0, size_, first);
  if (v < cut_) BuildUp(flips);
  ++size_;
  if (forests_grow) {
    ++forest_size_;
    forest_height_ = static_cast<unsigned>(std::bit_width(forest_size_)) - 1;
    SetWeights(forest_size_);
  }
}

}  // namespace

void FreshRunOrders(std::span<const std::size_t> lengths,
                    std::vector<FreshOrder>& orders,
                    std::size_t forest_queue_size) {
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
  FreshOrder queue(AddSizes(longest, 2));
  std::size_t queue_start = 0;
  std::size_t queue_size = 0;
  // From forest_queue_size on, Z is kept as forests instead.
  ForestQueue forests;
  bool in_forests = false;
  for (std::size_t next = 0; next < lengths.size(); ++next) {
    const std::size_t length = lengths[next];
    FreshOrder& order = orders[next];
    if (length == 0) continue;
    const std::size_t g = (length - 1) / 2;
    while (queue_size < g) {
      if (!in_forests &&
          queue_size >= std::max<std::size_t>(forest_queue_size, 1)) {
        forests.Pack(queue.data() + queue_start, queue_size);
        in_forests = true;
      }
      if (in_forests) {
        forests.Step(static_cast<std::uint32_t>(2 * queue_size), queue.data());
      } else if (queue_size == 0) {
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
    if (in_forests) {
      forests.Unpack(order.data() + g);
    } else {
      std::copy_n(queue.begin() + static_cast<std::ptrdiff_t>(queue_start), g,
                  order.begin() + static_cast<std::ptrdiff_t>(g));
    }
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
