#include "order/run_replay.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <new>
#include <numeric>
#include <tuple>

#include "platform/checked_size.h"

namespace reclist {

namespace {

// A reorder of a short run as a table: element j of the result is element
// at[j] of the run before.
using Table = std::array<std::uint8_t, 16>;
static_assert(RunReplay::kEagerLength - 1 <= std::tuple_size_v<Table>,
              "a table holds every run below the eager length");

// The group of reorders that ReorderEqualRun and ReorderRunBehind generate
// for one run length, with its multiplication table. Element 0 is "leave
// as it is". kMaxGroup bounds the groups of the lengths pending by number,
// the largest of which has 60 elements (at length 5).
constexpr std::size_t kMaxGroup = 64;
static_assert(kMaxGroup - 1 <= std::numeric_limits<std::uint8_t>::max(),
              "the elements of a group are numbered in a byte");

struct ReorderGroup {
  std::vector<Table> elements;
  // then[a][b]: a, then b.
  std::array<std::array<std::uint8_t, kMaxGroup>, kMaxGroup> then{};
  std::array<std::uint8_t, 2> generator{};
  // What turns a run reordered by ReorderRunBehind into one reordered by
  // ReorderRunBehindRotated.
  Table rotate_fix{};
};

template <typename Reorderer>
Table TableOf(std::size_t length, Reorderer reorder) {
  std::vector<std::uint32_t> run(length);
  std::iota(run.begin(), run.end(), 0u);
  reorder(std::span<std::uint32_t>(run));
  Table table{};
  for (std::size_t j = 0; j < length; ++j)
    table[j] = static_cast<std::uint8_t>(run[j]);
  return table;
}

Table Then(const Table& a, const Table& b, std::size_t length) {
  Table result{};
  for (std::size_t j = 0; j < length; ++j) result[j] = a[b[j]];
  return result;
}

ReorderGroup MakeGroup(std::size_t length) {
  ReorderGroup group;
  const Table generators[2] = {TableOf(length, ReorderEqualRun),
                               TableOf(length, ReorderRunBehind)};
  std::map<Table, std::uint8_t> index;
  auto add = [&](const Table& t) {
    auto [it, inserted] =
        index.emplace(t, static_cast<std::uint8_t>(group.elements.size()));
    if (inserted) group.elements.push_back(t);
    return it->second;
  };
  add(TableOf(length, [](std::span<std::uint32_t>) {}));
  for (std::size_t i = 0; i < group.elements.size(); ++i) {
    for (const Table& g : generators) add(Then(group.elements[i], g, length));
  }
  group.generator = {add(generators[0]), add(generators[1])};
  const std::size_t size = group.elements.size();
  for (std::size_t a = 0; a < size; ++a) {
    for (std::size_t b = 0; b < size; ++b) {
      group.then[a][b] =
          index.at(Then(group.elements[a], group.elements[b], length));
    }
  }
  Table undo_behind{};
  for (std::size_t j = 0; j < length; ++j)
    undo_behind[generators[1][j]] = static_cast<std::uint8_t>(j);
  group.rotate_fix =
      Then(undo_behind, TableOf(length, ReorderRunBehindRotated), length);
  return group;
}

// The lengths whose reorders are pending as a group element: those below
// kEagerLength but kPackedLength. The pending tree takes the one length
// between the two apart, as kLongestIndexed.
constexpr std::size_t kLongestBelowPacked = RunReplay::kPackedLength - 1;
constexpr std::size_t kLongestIndexed = RunReplay::kEagerLength - 1;
static_assert(kLongestIndexed == RunReplay::kPackedLength + 1,
              "one length lies between the packed and the eager ones");

const std::vector<ReorderGroup>& Groups() {
  static const std::vector<ReorderGroup> groups = [] {
    std::vector<ReorderGroup> made(RunReplay::kEagerLength);
    for (std::size_t length = 2; length < RunReplay::kEagerLength; ++length) {
      if (length != RunReplay::kPackedLength) made[length] = MakeGroup(length);
    }
    return made;
  }();
  return groups;
}

void Apply(const Table& table, std::span<std::uint32_t> run,
           std::vector<std::uint32_t>& scratch) {
  scratch.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) run[j] = scratch[table[j]];
}

// Runs this long or longer are what side walks can find rotated runs below.
constexpr std::size_t kLongRun = 5;

// Where a length's group element is pending: a run of one needs none, so
// the longest indexed length takes its place.
constexpr std::size_t IndexSlot(std::size_t length) {
  return length == kLongestIndexed ? 0 : length - 1;
}

// Every indexed length has a byte of a node's pending reorders to itself.
template <typename PendingSlots>
consteval bool EachIndexedLengthHasASlot() {
  std::array<bool, std::tuple_size_v<PendingSlots>> taken{};
  for (std::size_t length = 2; length <= kLongestIndexed; ++length) {
    if (length == RunReplay::kPackedLength) continue;
    const std::size_t slot = IndexSlot(length);
    if (slot >= taken.size() || taken[slot]) return false;
    taken[slot] = true;
  }
  return true;
}

// Reorders packed four bits an element, element j of the result being
// element at[j] of the run before: how the reorders of runs of
// kPackedLength are pending, and how the groups are counted at compile
// time.
using Packed = std::uint64_t;
constexpr unsigned kPackedBits = 4;
constexpr Packed kPackedMask = (Packed{1} << kPackedBits) - 1;
constexpr std::size_t kMostPacked = 64 / kPackedBits;
constexpr std::size_t kPacked = RunReplay::kPackedLength;
static_assert(kPacked <= kMostPacked, "a packed reorder fits its word");

constexpr Packed PackedAt(Packed packed, std::size_t j) {
  return (packed >> (kPackedBits * j)) & kPackedMask;
}

template <typename Reorderer>
constexpr Packed PackedReorder(std::size_t length, Reorderer reorder) {
  std::array<std::uint32_t, kMostPacked> run{};
  std::iota(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(length), 0u);
  reorder(std::span<std::uint32_t>(run).first(length));
  Packed packed = 0;
  for (std::size_t j = 0; j < length; ++j)
    packed |= Packed{run[j]} << (kPackedBits * j);
  return packed;
}

// a, then b.
constexpr Packed ComposePacked(Packed a, Packed b, std::size_t length) {
  Packed result = 0;
  for (std::size_t j = 0; j < length; ++j)
    result |= PackedAt(a, PackedAt(b, j)) << (kPackedBits * j);
  return result;
}

// The number of elements of the group of reorders for runs of this length,
// found as MakeGroup finds them; limit + 1 once there are more than limit.
constexpr std::size_t CountGroup(std::size_t length, std::size_t limit) {
  std::array<Packed, kMaxGroup + 1> elements{};
  const std::array<Packed, 2> generators = {
      PackedReorder(length, ReorderEqualRun),
      PackedReorder(length, ReorderRunBehind)};
  elements[0] = PackedReorder(length, [](std::span<std::uint32_t>) {});
  std::size_t size = 1;
  for (std::size_t i = 0; i < size; ++i) {
    for (const Packed generator : generators) {
      const Packed product = ComposePacked(elements[i], generator, length);
      const auto known = elements.begin() + static_cast<std::ptrdiff_t>(size);
      if (std::find(elements.begin(), known, product) != known) continue;
      if (size == limit) return limit + 1;
      elements[size++] = product;
    }
  }
  return size;
}

consteval bool IndexedGroupsAreAsCounted() {
  for (std::size_t length = 2; length <= kLongestIndexed; ++length) {
    if (length == RunReplay::kPackedLength) continue;
    if (CountGroup(length, kMaxGroup) != RunReplay::kGroupSizes[length])
      return false;
  }
  return true;
}
static_assert(IndexedGroupsAreAsCounted(),
              "kGroupSizes holds the group of every indexed length, and "
              "each fits in kMaxGroup");
static_assert(CountGroup(RunReplay::kPackedLength, kMaxGroup) > kMaxGroup,
              "the group of kPackedLength is too large to number");

// The pending reorders of runs of kPackedLength are stored XOR the
// identity, so that zero is "leave as it is".
constexpr Packed kPackedIdentity =
    PackedReorder(kPacked, [](std::span<std::uint32_t>) {});

Packed Pack(const Table& table) {
  Packed packed = 0;
  for (std::size_t j = 0; j < kPacked; ++j)
    packed |= Packed{table[j]} << (kPackedBits * j);
  return packed ^ kPackedIdentity;
}

Table Unpack(Packed stored) {
  const Packed packed = stored ^ kPackedIdentity;
  Table table{};
  for (std::size_t j = 0; j < kPacked; ++j)
    table[j] = static_cast<std::uint8_t>(PackedAt(packed, j));
  return table;
}

// a, then b, as stored.
Packed ThenPacked(Packed stored_a, Packed stored_b) {
  if (stored_b == 0) return stored_a;
  return ComposePacked(stored_a ^ kPackedIdentity, stored_b ^ kPackedIdentity,
                       kPacked) ^
         kPackedIdentity;
}

struct PackedReorders {
  std::array<Packed, 2> generator;
  Table rotate_fix;
};

const PackedReorders& PackedGroup() {
  static const PackedReorders reorders = [] {
    const Table equal = TableOf(kPacked, ReorderEqualRun);
    const Table behind = TableOf(kPacked, ReorderRunBehind);
    Table undo_behind{};
    for (std::size_t j = 0; j < kPacked; ++j)
      undo_behind[behind[j]] = static_cast<std::uint8_t>(j);
    return PackedReorders{
        {Pack(equal), Pack(behind)},
        Then(undo_behind, TableOf(kPacked, ReorderRunBehindRotated), kPacked)};
  }();
  return reorders;
}

}  // namespace

RunReplay::RunReplay(std::uint32_t rank_count,
                     std::span<const std::uint32_t> capacity)
    : rank_count_(rank_count),
      offset_(AddSizes(rank_count, 1)),
      length_(rank_count) {
  // The records are numbered in 32 bits, so they also count in 32 bits; a
  // sum that does not is more than the list can hold.
  std::size_t total = 0;
  for (std::uint32_t rank = 0; rank < rank_count; ++rank) {
    total = AddSizes(total, capacity[rank]);
    offset_[rank + 1] = static_cast<std::uint32_t>(total);
    if (offset_[rank + 1] != total) throw std::bad_alloc();
  }
  slots_.resize(total);
  static_assert(EachIndexedLengthHasASlot<Pending>(),
                "a node's pending reorders hold every indexed length");
  // The block sums are kept for a power of two of blocks, the ones past the
  // last empty, so that RunAt's descent needs no test for the end.
  const std::size_t blocks =
      AddSizes(rank_count, kRanksPerBlock - 1) / kRanksPerBlock;
  std::size_t padded_blocks = 1;
  while (padded_blocks < blocks) padded_blocks *= 2;
  length_sums_.assign(AddSizes(padded_blocks, 1), 0);
  top_bit_ = static_cast<std::uint32_t>(padded_blocks / 2);
  // leaves_ doubles up to 2^31 at most, where it would next wrap around.
  constexpr std::uint32_t kMostLeaves = std::uint32_t{1} << 31;
  if (rank_count_ > kMostLeaves) throw std::bad_alloc();
  while (leaves_ < rank_count_) leaves_ *= 2;
  pending_.assign(MultiplySizes(2, leaves_), Pending{});
}

std::span<std::uint32_t> RunReplay::Members(std::uint32_t rank) {
  return std::span<std::uint32_t>(slots_).subspan(offset_[rank], length_[rank]);
}

std::span<const std::uint32_t> RunReplay::RunMembers(std::uint32_t rank) const {
  return std::span<const std::uint32_t>(slots_).subspan(offset_[rank],
                                                        length_[rank]);
}

void RunReplay::CountLength(std::uint32_t rank, std::size_t old_length,
                            std::size_t new_length) {
  const std::size_t grown = new_length - old_length;
  const bool became_long = old_length < kLongRun && new_length >= kLongRun;
  for (std::size_t i = rank / kRanksPerBlock + 1; i < length_sums_.size();
       i += i & -i) {
    length_sums_[i] += static_cast<std::uint32_t>(grown);
  }
  if (became_long) ++long_runs_;
  if (old_length < kEagerLength && new_length >= kEagerLength)
    eager_.push_back(rank);
  if (new_length < kEagerLength)
    longest_short_ = std::max(longest_short_, new_length);
  length_[rank] = static_cast<std::uint32_t>(new_length);
  size_ += grown;
  if (new_length >= kPackedLength && packed_.empty())
    packed_.assign(pending_.size(), 0);
  if (!partner_of_.empty()) {
    if (old_length < 2 && new_length >= 2) runs_of_two_.Insert(rank);
    UpdatePartner(rank);
    if (const auto next = runs_of_two_.FirstFrom(rank + 1))
      UpdatePartner(*next);
  }
}

std::size_t RunReplay::PositionOfRank(std::uint32_t rank) const {
  const std::size_t block = rank / kRanksPerBlock;
  std::size_t sum = 0;
  for (std::size_t i = block; i > 0; i -= i & -i) sum += length_sums_[i];
  for (std::size_t r = block * kRanksPerBlock; r < rank; ++r) sum += length_[r];
  return sum;
}

RunReplay::Run RunReplay::RunAt(Position position) const {
  // The rank r with PositionOfRank(r) <= position < PositionOfRank(r + 1):
  // first its block, then the rank within the block.
  // Position lies before the end of the list, so the descent never takes
  // the sum of every block, and stays among the blocks.
  std::size_t block = 0;
  auto rest = static_cast<std::size_t>(position);
  for (std::size_t bit = top_bit_; bit > 0; bit >>= 1) {
    // Without a branch, which way it goes being as good as random: a mask,
    // as compilers keep a choice between two values as a branch.
    const std::size_t sum = length_sums_[block + bit];
    const std::size_t take =
        std::size_t{0} - static_cast<std::size_t>(sum <= rest);
    block += bit & take;
    rest -= sum & take;
  }
  std::size_t rank = block * kRanksPerBlock;
  while (rest >= length_[rank]) rest -= length_[rank++];
  const Position start = position - static_cast<Position>(rest);
  return RunFrom(static_cast<std::uint32_t>(rank), start);
}

RunReplay::Run RunReplay::RunFrom(std::uint32_t rank, Position start) const {
  return Run{{start, start + static_cast<Position>(length_[rank]) - 1}, rank};
}

RunReplay::Run RunReplay::WholeRunAt(Position position,
                                     const Walk& walk) const {
  // The whole runs of a walk, the ranks [first, slot.rank), lie from the end
  // of its partial part up to its slot. A few are quicker to count through
  // from the nearer end than to find in the block sums.
  constexpr std::uint32_t kCounted = 32;
  if (walk.slot.rank - walk.first > kCounted) return RunAt(position);
  const Position whole_start = walk.range.first + walk.partial_length;
  if (position - whole_start < walk.slot.at - position) {
    std::uint32_t rank = walk.first;
    Position start = whole_start;
    while (start + static_cast<Position>(length_[rank]) <= position)
      start += length_[rank++];
    return RunFrom(rank, start);
  }
  std::uint32_t rank = walk.slot.rank;
  Position start = walk.slot.at;
  do {
    start -= length_[--rank];
  } while (start > position);
  return RunFrom(rank, start);
}

// --- What the side walks may still find ------------------------------------

void RunReplay::BuildPairs() {
  runs_of_two_ = RankSet(rank_count_);
  partners_ = RankSet(rank_count_);
  partner_of_.assign(rank_count_, 0);
  partnered_.assign(rank_count_, 0);
  // A partner lies before its long run, so one pass finds every one.
  for (std::uint32_t rank = 0; rank < rank_count_; ++rank) {
    if (length_[rank] >= 2) runs_of_two_.Insert(rank);
    if (length_[rank] >= kLongRun) UpdatePartner(rank);
  }
}

void RunReplay::UpdatePartner(std::uint32_t rank) {
  std::uint32_t partner = 0;
  const std::size_t length = length_[rank];
  if (length >= kLongRun) {
    const auto before = runs_of_two_.LastBefore(rank);
    if (before &&
        PositionOfRank(rank) - PositionOfRank(*before) <= (length - 1) / 2) {
      partner = *before + 1;
    }
  }
  const std::uint32_t old = partner_of_[rank];
  if (old == partner) return;
  if (old != 0 && partnered_[old - 1] == rank) partners_.Erase(old - 1);
  if (partner != 0) {
    partners_.Insert(partner - 1);
    partnered_[partner - 1] = rank;
  }
  partner_of_[rank] = partner;
}

RunReplay::PairAhead RunReplay::FirstPairFrom(std::uint32_t rank) const {
  PairAhead pair{.known = true};
  if (const auto partner = partners_.FirstFrom(rank)) {
    pair.partner = *partner;
    pair.long_run = partnered_[*partner];
  }
  return pair;
}

bool RunReplay::MayHoldRotated(Walk& walk) const {
  // The whole runs from the end of the partial part up to the slot are the
  // ranks [first, slot.rank). A rotated run is only ever found next to the
  // slot of a deeper walk, which is the start of a run of 5 or more with a
  // pair in front of it, or next to this walk's slot, within as many
  // positions as the range reaches past it.
  if (walk.first >= walk.slot.rank) return false;
  if (!walk.pair.known || walk.pair.partner < walk.first)
    walk.pair = FirstPairFrom(walk.first);
  if (walk.pair.long_run < walk.slot.rank) return true;
  const Position beyond = walk.range.last - walk.slot.at;
  if (beyond < 2) return false;
  // Does the last run of 2 or more before the slot start near enough?
  const Position whole_start = walk.range.first + walk.partial_length;
  const Position window = std::max(whole_start, walk.slot.at - beyond);
  const auto last = runs_of_two_.LastBefore(walk.slot.rank);
  return last && *last >= walk.first &&
         static_cast<Position>(PositionOfRank(*last)) >= window;
}

void RunReplay::Place(std::uint32_t rank, std::uint32_t id) {
  slots_[offset_[rank] + length_[rank]] = id;
  CountLength(rank, length_[rank], length_[rank] + std::size_t{1});
}

// --- The pending tree --------------------------------------------------------

void RunReplay::PushDown(std::size_t node) {
  Pending& parent = pending_[node];
  const std::uint64_t packed = packed_.empty() ? 0 : packed_[node];
  if (std::bit_cast<std::uint64_t>(parent) == 0 && packed == 0) return;
  const std::vector<ReorderGroup>& groups = Groups();
  const std::size_t indexed =
      std::min<std::size_t>(longest_short_, kLongestBelowPacked);
  for (std::size_t child = 2 * node; child <= 2 * node + 1; ++child) {
    Pending& below = pending_[child];
    for (std::size_t length = 2; length <= indexed; ++length) {
      const std::size_t at = IndexSlot(length);
      below[at] = groups[length].then[below[at]][parent[at]];
    }
    if (packed != 0) packed_[child] = ThenPacked(packed_[child], packed);
    if (longest_short_ >= kLongestIndexed) {
      const std::size_t at = IndexSlot(kLongestIndexed);
      below[at] = groups[kLongestIndexed].then[below[at]][parent[at]];
    }
  }
  parent = Pending{};
  if (packed != 0) packed_[node] = 0;
}

void RunReplay::TagNode(std::size_t node, Reorder reorder) {
  const std::vector<ReorderGroup>& groups = Groups();
  const auto generator = static_cast<std::size_t>(reorder);
  Pending& tags = pending_[node];
  auto tag = [&](std::size_t length) {
    const ReorderGroup& group = groups[length];
    const std::size_t at = IndexSlot(length);
    tags[at] = group.then[tags[at]][group.generator[generator]];
  };
  const std::size_t indexed =
      std::min<std::size_t>(longest_short_, kLongestBelowPacked);
  for (std::size_t length = 2; length <= indexed; ++length) tag(length);
  if (!packed_.empty()) {
    packed_[node] =
        ThenPacked(packed_[node], PackedGroup().generator[generator]);
  }
  if (longest_short_ >= kLongestIndexed) tag(kLongestIndexed);
}

void RunReplay::Materialize(std::uint32_t rank, TagAround tag) {
  // Down the path from the root to the run's leaf, the pending reorders go
  // down, and the subtrees beside the path that lie wholly before or after
  // the run get the sort's reorders.
  const std::size_t leaf = leaves_ + std::size_t{rank};
  for (int shift = std::countr_zero(leaves_); shift > 0; --shift) {
    const std::size_t node = leaf >> shift;
    PushDown(node);
    if (tag == TagAround::kYes) {
      const std::size_t next = leaf >> (shift - 1);
      if (next & 1) {
        TagNode(next - 1, Reorder::kEqualRun);
      } else {
        TagNode(next + 1, Reorder::kRunBehind);
      }
    }
  }
  ApplyLeaf(rank);
}

void RunReplay::ApplyLeaf(std::uint32_t rank) {
  const std::size_t length = length_[rank];
  const std::size_t leaf = leaves_ + std::size_t{rank};
  Pending& tags = pending_[leaf];
  if (length == kPackedLength) {
    if (packed_[leaf] != 0)
      Apply(Unpack(packed_[leaf]), Members(rank), scratch_);
  } else if (length >= 2 && length < kEagerLength) {
    const std::uint8_t element = tags[IndexSlot(length)];
    if (element != 0)
      Apply(Groups()[length].elements[element], Members(rank), scratch_);
  }
  tags = Pending{};
  if (!packed_.empty()) packed_[leaf] = 0;
}

void RunReplay::MaterializeAll() {
  for (std::size_t node = 1; node < leaves_; ++node) PushDown(node);
  for (std::uint32_t rank = 0; rank < rank_count_; ++rank) ApplyLeaf(rank);
}

// --- One record appended, then sorted ---------------------------------------

void RunReplay::AppendAndSort(std::uint32_t rank, std::uint32_t id) {
  if (size_ > 0) {
    rotated_ranks_.clear();
    if (long_runs_ > 0) {
      if (partner_of_.empty()) BuildPairs();
      FindRotatedRuns(rank, rotated_ranks_);
    }
    // The sort's reorders for every run before and after this one; the run
    // itself is brought up to date before the record joins it.
    Materialize(rank, TagAround::kYes);
    for (const std::uint32_t eager : eager_) {
      if (eager == rank) continue;
      const std::span<std::uint32_t> run = Members(eager);
      if (eager < rank) {
        ReorderEqualRun(run);
      } else if (std::find(rotated_ranks_.begin(), rotated_ranks_.end(),
                           eager) != rotated_ranks_.end()) {
        ReorderRunBehindRotated(run);
      } else {
        ReorderRunBehind(run);
      }
    }
    for (const std::uint32_t rotated : rotated_ranks_) {
      const std::size_t length = length_[rotated];
      if (length >= kEagerLength) continue;
      Materialize(rotated, TagAround::kNo);
      Apply(length == kPackedLength ? PackedGroup().rotate_fix
                                    : Groups()[length].rotate_fix,
            Members(rotated), scratch_);
    }
  }
  if (size_ == 0) Materialize(rank, TagAround::kNo);
  Place(rank, id);
  ReorderEqualRun(Members(rank));
}

// --- Following the displaced record down the sort's recursion -------------
//
// Each pass of the list's quicksort partitions a range [low, high] around
// the record in its middle, the pivot: i moves up from low past the records
// that go before the pivot, j down from high past those that go after it,
// and where both stop and i <= j the two records swap, i steps up and j
// down. The pass ends once i > j; [low, j] and [i, high] are then sorted
// apart. The walks follow ranges that are in order but for one record, the
// displaced record, at the slot: every record after the slot goes after
// every other in the range, and the records before the slot after the
// displaced one, but for the rest of a split run at the range's start (a
// walk's partial part), which is of the displaced record's rank. On the
// whole list the new record is the displaced one, at the end. The pivot's
// records in the range are [first, last], k of them; four cases follow.
//
// 1. The displaced record goes after the pivot (or the pivot lies after the
//    slot): i stops at first, j at last, and the swaps reverse the run,
//    i and j meeting in its middle, where the middle record of an odd run
//    stays. Each part keeps k / 2 of the run: the part before ends at
//    first + k / 2 - 1 and the part after starts at last - k / 2 + 1
//    (SplitByReversal).
// 2. The displaced record goes before the pivot or with it, and lies after
//    the run: i stops at first, j at the slot, and the first swap puts the
//    displaced record at first and the run's first record at the slot. The
//    run's other k - 1 records, [first + 1, last], are then reversed as in
//    1: the part before ends at first + (k - 1) / 2, with the displaced
//    record in place at its start, so that it goes on as a range with the
//    slot at first; the part after starts at last - (k - 1) / 2 + 1 and
//    keeps (k - 1) / 2 of the run as its partial part, with the run's first
//    record displaced at the slot in its turn: a side walk
//    (SplitBySwapOut, WalkAfterSwapOut).
// 3. The pivot is the displaced record itself: i stops at t, the first
//    record that does not go before it, j at the slot, and their swap puts
//    the displaced record in place at t and t's record at the slot. If t's
//    run is of the displaced record's rank, that is case 2 over t's run.
//    Otherwise every record after t goes after the pivot, so j comes down to
//    t: [low, t] is in order, and [t + 1, high] starts with the k - 1 other
//    records of t's run, as its partial part, and has t's first record
//    displaced at the slot. That run is a rotated one: its first record is
//    passed on to where the rest of the recursion puts it.
// 4. The pivot lies after the slot: the records after it are the rest of
//    one run, after every other record of the range, so case 1 over
//    [slot + 1, high]: the part before ends at slot + (high - slot) / 2, and
//    the part after holds that run's records alone.

RunReplay::Split RunReplay::SplitByReversal(PositionRange equal) {
  const Position kept = equal.Length() / 2;
  return Split{equal.first + kept - 1, equal.last - kept + 1};
}

RunReplay::Split RunReplay::SplitBySwapOut(PositionRange equal) {
  return SplitByReversal({equal.first + 1, equal.last});
}

RunReplay::Run RunReplay::RunWithin(Position position,
                                    PositionRange range) const {
  Run run = RunAt(position);
  run.positions.first = std::max(run.positions.first, range.first);
  run.positions.last = std::min(run.positions.last, range.last);
  return run;
}

RunReplay::Walk RunReplay::WalkAfterSwapOut(const Run& pivot,
                                            Position range_last, Slot slot) {
  const Split split = SplitBySwapOut(pivot.positions);
  return Walk{.range = {split.after_first, range_last},
              .slot = slot,
              .partial_length = pivot.positions.last - split.after_first + 1,
              .first = pivot.rank + 1};
}

void RunReplay::FindRotatedRuns(std::uint32_t rank,
                                std::vector<std::uint32_t>& ranks) {
  // The whole list with the new record at its end, past every run.
  PositionRange range{0, static_cast<Position>(size_)};
  Slot slot{range.last, rank_count_};
  while (range.first < range.last) {
    const Position middle = (range.first + range.last) / 2;
    if (middle < slot.at) {
      const Run pivot = RunWithin(middle, {range.first, slot.at - 1});
      if (rank > pivot.rank) {  // Case 1.
        range.first = SplitByReversal(pivot.positions).after_first;
        continue;
      }
      // Case 2: the new record goes on in the part before.
      SideWalk(WalkAfterSwapOut(pivot, range.last, slot), ranks);
      if (rank == pivot.rank) return;
      range.last = SplitBySwapOut(pivot.positions).before_last;
      slot = Slot{pivot.positions.first, pivot.rank};
    } else if (middle == slot.at) {
      // Case 3.
      const Position t = std::max<Position>(
          range.first, static_cast<Position>(PositionOfRank(rank)));
      if (t >= slot.at) return;
      const Run run = RunWithin(t, {range.first, slot.at - 1});
      if (run.rank == rank) {
        SideWalk(WalkAfterSwapOut(run, range.last, slot), ranks);
        return;
      }
      const Position rest = run.positions.Length() - 1;
      if (rest >= 1) ranks.push_back(run.rank);
      SideWalk(Walk{.range = {t + 1, range.last},
                    .slot = slot,
                    .partial_length = rest,
                    .first = run.rank + 1},
               ranks);
      return;
    } else {  // Case 4.
      range.last = SplitByReversal({slot.at + 1, range.last}).before_last;
    }
  }
}

void RunReplay::SideWalk(Walk walk, std::vector<std::uint32_t>& ranks) {
  while (walk.range.first < walk.range.last) {
    if (!MayHoldRotated(walk)) return;
    const Position middle = (walk.range.first + walk.range.last) / 2;
    const Position partial_last = walk.range.first + walk.partial_length - 1;
    if (walk.partial_length > 0 &&
        (middle <= partial_last || middle == walk.slot.at)) {
      // Case 2 over the partial part, whose records and the displaced one
      // are of one rank: the part before is in order.
      const Split split = SplitBySwapOut({walk.range.first, partial_last});
      walk.range.first = split.after_first;
      walk.partial_length = partial_last - split.after_first + 1;
      continue;
    }
    if (middle < walk.slot.at) {
      // Case 2 over a whole run, going on in both parts. Between the partial
      // part and the slot lie whole runs only.
      const Run pivot = WholeRunAt(middle, walk);
      const Split split = SplitBySwapOut(pivot.positions);
      if (walk.range.first < split.before_last) {
        SideWalk(Walk{.range = {walk.range.first, split.before_last},
                      .slot = {pivot.positions.first, pivot.rank},
                      .partial_length = walk.partial_length,
                      .first = walk.first,
                      .pair = walk.pair},
                 ranks);
      }
      const PairAhead pair = walk.pair;
      walk = WalkAfterSwapOut(pivot, walk.range.last, walk.slot);
      walk.pair = pair;
    } else if (middle == walk.slot.at) {
      // Case 3 with no partial part: t is the range's first record.
      if (walk.slot.at <= walk.range.first) return;
      const Run run = RunAt(walk.range.first);
      const Position rest = run.positions.Length() - 1;
      if (rest >= 1) ranks.push_back(run.rank);
      walk.range.first += 1;
      walk.partial_length = rest;
      walk.first = run.rank + 1;
    } else {  // Case 4.
      walk.range.last =
          SplitByReversal({walk.slot.at + 1, walk.range.last}).before_last;
    }
  }
}

}  // namespace reclist
