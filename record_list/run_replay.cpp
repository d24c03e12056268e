/*
 * Tracks how the members of each run change order when one record is appended and the whole list
 * is sorted. Runs are ranked, list positions follow rank order, and each rank keeps a fixed slot
 * range. Each sort gives ReorderEqualRun to runs before the new record's run and ReorderRunBehind
 * to runs after it. Some runs after it, the ones FindRotatedRuns lists, get
 * ReorderRunBehindRotated instead. Short runs receive these lazily as tags in a segment tree over
 * ranks, composed through per-length group tables or packed words, while runs of kEagerLength or
 * more are reordered directly. RunMembers shows a run's current order only after Materialize or
 * MaterializeAll.
 */
#include "record_list/run_replay.h"

#include <algorithm>
#include <bit>
#include <map>
#include <new>
#include <numeric>
#include <tuple>

#include "platform/checked_size.h"

namespace reclist {

// Reverses the run, then does the same to its first half and, through the loop, to its last half;
// with an odd length the middle member stays where the reverse put it. For [0,1,2,3,4]: reversed
// [4,3,2,1,0], first half [4,3] becomes [3,4], last half [1,0] becomes [0,1], giving [3,4,2,0,1].
void ReorderEqualRun(std::span<std::uint32_t> run) {
  while (run.size() > 1) {
    std::reverse(run.begin(), run.end());
    const std::size_t half = run.size() / 2;
    ReorderEqualRun(run.first(half));
    run = run.last(half);
  }
}

// Reverses the run, then gives ReorderEqualRun to its first (size−1)/2 members and its last
// (size−1)/2+1; for an even size the member between the two parts stays as reversed.
void ReorderRunBehind(std::span<std::uint32_t> run) {
  if (run.size() < 2) return;
  std::reverse(run.begin(), run.end());
  const std::size_t front = (run.size() - 1) / 2;
  ReorderEqualRun(run.first(front));
  ReorderEqualRun(run.last(front + 1));
}

// Moves the first member to the end, then gives the whole run ReorderEqualRun.
void ReorderRunBehindRotated(std::span<std::uint32_t> run) {
  if (run.size() < 2) return;
  std::rotate(run.begin(), run.begin() + 1, run.end());
  ReorderEqualRun(run);
}

namespace {

// A reorder of a short run as a table: element j of the result is element
// at[j] of the run before.
using Table = std::array<std::uint8_t, 16>;

// Which reorder TagNode composes: kEqual for subtrees wholly before the new record's run, kBehind
// for those wholly after it; the values index the generator arrays.
enum Reorder { kEqual = 0, kBehind = 1 };

// The group of reorders that ReorderEqualRun and ReorderRunBehind generate
// for one run length, with its multiplication table. Element 0 is "leave
// as it is".
constexpr std::size_t kMaxGroup = 64;

// Element numbers are uint8_t and then has room for kMaxGroup of them; then holds indices into
// elements.
struct ReorderGroup {
  std::vector<Table> elements;
  // then[a][b]: a, then b.
  std::array<std::array<std::uint8_t, kMaxGroup>, kMaxGroup> then{};
  // The element numbers of ReorderEqualRun's and ReorderRunBehind's tables, indexed by Reorder.
  std::array<std::uint8_t, 2> generator{};
  // What turns a run reordered by ReorderRunBehind into one reordered by
  // ReorderRunBehindRotated.
  Table rotate_fix{};
};

// Finds a reorder's table by running it on 0, 1, …, length−1: the number landing at j is the place
// it came from. Entries from length on stay 0.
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

// Applying the result equals applying a, then b: after a, place i holds r[a[i]], and b then takes
// place b[j], giving r[a[b[j]]].
Table Then(const Table& a, const Table& b, std::size_t length) {
  Table result{};
  for (std::size_t j = 0; j < length; ++j) result[j] = a[b[j]];
  return result;
}

// Builds the group by closure: each element found is composed with both generators and new tables
// are appended, so the loop ends once a whole pass adds none; index maps each table to its element
// number.
ReorderGroup MakeGroup(std::size_t length) {
  ReorderGroup group;
  const Table generators[2] = {
      TableOf(length, [](std::span<std::uint32_t> r) { ReorderEqualRun(r); }),
      TableOf(length, [](std::span<std::uint32_t> r) { ReorderRunBehind(r); })};
  std::map<Table, std::uint8_t> index;
  auto add = [&](const Table& t) {
    auto [it, inserted] =
        index.emplace(t, static_cast<std::uint8_t>(group.elements.size()));
    if (inserted) group.elements.push_back(t);
    return it->second;
  };
  // Element 0 is the identity, which ApplyLeaf and the zeroed Pending read as nothing pending.
  add(TableOf(length, [](std::span<std::uint32_t>) {}));
  for (std::size_t i = 0; i < group.elements.size(); ++i) {
    for (const Table& g : generators) add(Then(group.elements[i], g, length));
  }
  // Both generators were added in the first pass, as identity then generator, so add only returns
  // their numbers here.
  group.generator = {add(generators[0]), add(generators[1])};
  const std::size_t size = group.elements.size();
  for (std::size_t a = 0; a < size; ++a) {
    for (std::size_t b = 0; b < size; ++b) {
      // The closure is a finite permutation group, so every product is already in index.
      group.then[a][b] =
          index.at(Then(group.elements[a], group.elements[b], length));
    }
  }
  // The inverse of ReorderRunBehind's table; composed first, it makes Then(behind, rotate_fix)
  // equal the rotated table.
  Table undo_behind{};
  for (std::size_t j = 0; j < length; ++j)
    undo_behind[generators[1][j]] = static_cast<std::uint8_t>(j);
  group.rotate_fix = Then(
      undo_behind,
      TableOf(length,
              [](std::span<std::uint32_t> r) { ReorderRunBehindRotated(r); }),
      length);
  return group;
}

// Built once, on the first call; entry length holds that length's group, while lengths 0, 1 and
// kPackedLength stay empty.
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

// Goes through a copy, as each place reads a member from where it was before the change; the run
// must be no longer than a table.
void Apply(const Table& table, std::span<std::uint32_t> run,
           std::vector<std::uint32_t>& scratch) {
  scratch.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) run[j] = scratch[table[j]];
}

// Only runs at least this long are counted in long_runs_ and given a reach in LeafSummary; while
// there are none, AppendAndSort looks for no rotated runs.
constexpr std::size_t kLongRun = 5;

// Where a length's group element is pending.
constexpr std::size_t IndexSlot(std::size_t length) {
  // Lengths 2 to 8 take slots 1 to 7 and length 10 takes slot 0, which no length needs, as runs
  // below 2 are never reordered.
  return length == 10 ? 0 : length - 1;
}

// Reorders of runs of kPackedLength, packed: four bits per element, element
// j of the result is element at[j] of the run before. Stored XOR the
// identity, so that zero is "leave as it is".
using Packed = std::uint64_t;
constexpr std::size_t kPacked = RunReplay::kPackedLength;

// Nibble j holds j: the identity reorder, packed.
constexpr Packed PackedIdentity() {
  Packed identity = 0;
  for (std::size_t j = 0; j < kPacked; ++j) identity |= Packed{j} << (4 * j);
  return identity;
}

Packed Pack(const Table& table) {
  Packed packed = 0;
  for (std::size_t j = 0; j < kPacked; ++j)
    packed |= Packed{table[j]} << (4 * j);
  // XOR with the identity stores the identity as 0, so PushDown and TagNode can test a word
  // against 0.
  return packed ^ PackedIdentity();
}

Table Unpack(Packed stored) {
  const Packed packed = stored ^ PackedIdentity();
  Table table{};
  for (std::size_t j = 0; j < kPacked; ++j)
    table[j] = static_cast<std::uint8_t>((packed >> (4 * j)) & 15);
  return table;
}

// a, then b.
Packed ThenPacked(Packed stored_a, Packed stored_b) {
  // Composing with the identity leaves a as it is; otherwise nibble j of b names the place in a's
  // result that lands at j, as in Then.
  if (stored_b == 0) return stored_a;
  const Packed a = stored_a ^ PackedIdentity();
  const Packed b = stored_b ^ PackedIdentity();
  Packed result = 0;
  for (std::size_t j = 0; j < kPacked; ++j) {
    const Packed from = (b >> (4 * j)) & 15;
    result |= ((a >> (4 * from)) & 15) << (4 * j);
  }
  return result ^ PackedIdentity();
}

// The packed counterpart of ReorderGroup for kPackedLength: generators in stored form, and
// rotate_fix as a plain table applied unpacked.
struct PackedReorders {
  std::array<Packed, 2> generator;
  Table rotate_fix;
};

// Built once, on the first call, as MakeGroup builds generator and rotate_fix, but with no
// closure, since packed words compose directly.
const PackedReorders& PackedGroup() {
  static const PackedReorders reorders = [] {
    const Table equal = TableOf(
        kPacked, [](std::span<std::uint32_t> r) { ReorderEqualRun(r); });
    const Table behind = TableOf(
        kPacked, [](std::span<std::uint32_t> r) { ReorderRunBehind(r); });
    Table undo_behind{};
    for (std::size_t j = 0; j < kPacked; ++j)
      undo_behind[behind[j]] = static_cast<std::uint8_t>(j);
    return PackedReorders{{Pack(equal), Pack(behind)},
                          Then(undo_behind,
                               TableOf(kPacked,
                                       [](std::span<std::uint32_t> r) {
                                         ReorderRunBehindRotated(r);
                                       }),
                               kPacked)};
  }();
  return reorders;
}

}  // namespace

// Each rank owns capacity[rank] slots from offset_[rank]; length_sums_ is a Fenwick tree indexed
// from 1 over blocks of kRanksPerBlock ranks, so 10 ranks in blocks of 4 give (10+3)/4+1 = 4
// entries.
RunReplay::RunReplay(std::uint32_t rank_count,
                     std::span<const std::uint32_t> capacity)
    : rank_count_(rank_count),
      offset_(AddSizes(rank_count, 1)),
      length_(rank_count),
      length_sums_(AddSizes(
          AddSizes(rank_count, kRanksPerBlock - 1) / kRanksPerBlock, 1)) {
  // The records are numbered in 32 bits, so they also count in 32 bits; a
  // sum that does not is more than the list can hold.
  std::size_t total = 0;
  for (std::uint32_t rank = 0; rank < rank_count; ++rank) {
    total = AddSizes(total, capacity[rank]);
    offset_[rank + 1] = static_cast<std::uint32_t>(total);
    // Offsets are kept in 32 bits; a total that does not fit is reported as std::bad_alloc.
    if (offset_[rank + 1] != total) throw std::bad_alloc();
  }
  slots_.resize(total);
  // top_bit_ ends as the largest power of two not above the block count, where RunAt's descent
  // starts.
  top_bit_ = 1;
  while (top_bit_ * 2 < length_sums_.size()) top_bit_ *= 2;
  // leaves_ doubles up to 2^31 at most, where it would next wrap around.
  constexpr std::uint32_t kMostLeaves = std::uint32_t{1} << 31;
  if (rank_count_ > kMostLeaves) throw std::bad_alloc();
  while (leaves_ < rank_count_) leaves_ *= 2;
  // pending_ is a segment tree with its root at 1 and rank r's leaf at leaves_ + r; leaves past
  // rank_count_ hold no run.
  pending_.assign(MultiplySizes(2, leaves_), Pending{});
}

// The members placed so far; the rest of the rank's capacity lies past them.
std::span<std::uint32_t> RunReplay::Members(std::uint32_t rank) {
  return std::span<std::uint32_t>(slots_).subspan(offset_[rank], length_[rank]);
}

std::span<const std::uint32_t> RunReplay::RunMembers(std::uint32_t rank) const {
  return std::span<const std::uint32_t>(slots_).subspan(offset_[rank],
                                                        length_[rank]);
}

// Keeps every length-derived count in step with one run's new length, which must not be below its
// old one, as grown is unsigned.
void RunReplay::CountLength(std::uint32_t rank, std::size_t old_length,
                            std::size_t new_length) {
  const std::size_t grown = new_length - old_length;
  const bool became_long = old_length < kLongRun && new_length >= kLongRun;
  // Fenwick update: block b is entry b + 1, and adding the lowest set bit visits every entry whose
  // range covers it.
  for (std::size_t i = rank / kRanksPerBlock + 1; i < length_sums_.size();
       i += i & -i) {
    length_sums_[i] += static_cast<std::uint32_t>(grown);
  }
  if (became_long) ++long_runs_;
  // From here the run is listed in eager_ and reordered directly on each sort; ApplyLeaf skips it.
  if (old_length < kEagerLength && new_length >= kEagerLength)
    eager_.push_back(rank);
  // Runs below kEagerLength have lengths only up to longest_short_, so PushDown and TagNode track
  // no longer lengths.
  if (new_length < kEagerLength)
    longest_short_ = std::max(longest_short_, new_length);
  length_[rank] = static_cast<std::uint32_t>(new_length);
  size_ += grown;
  // packed_ is allocated once, with the first run reaching kPackedLength: one word per pending_
  // node.
  if (new_length >= kPackedLength && packed_.empty())
    packed_.assign(pending_.size(), 0);
  // Once BuildSummaries has run, the rank's summary block and all its ancestors are recomputed.
  if (!summaries_.empty()) {
    const std::size_t block = rank / kRanksPerSummary;
    std::size_t node = summary_blocks_ + block;
    summaries_[node] = BlockSummary(block);
    for (node /= 2; node > 0; node /= 2)
      summaries_[node] = Merge(summaries_[2 * node], summaries_[2 * node + 1]);
  }
}

// Where the rank's run starts: the Fenwick prefix over whole blocks before its block, plus the
// lengths of the earlier ranks in that block.
std::size_t RunReplay::PositionOfRank(std::uint32_t rank) const {
  const std::size_t block = rank / kRanksPerBlock;
  std::size_t sum = 0;
  for (std::size_t i = block; i > 0; i -= i & -i) sum += length_sums_[i];
  for (std::size_t r = block * kRanksPerBlock; r < rank; ++r) sum += length_[r];
  return sum;
}

// position must be below size_. With lengths 2, 0, 3 in the first block, position 3 skips rank 0
// (rest 1) and the empty rank 1, giving rank 2 with start 2 and end 4.
RunReplay::Span RunReplay::RunAt(std::size_t position) const {
  // The rank r with PositionOfRank(r) <= position < PositionOfRank(r + 1):
  // first its block, then the rank within the block.
  const std::size_t blocks = length_sums_.size() - 1;
  std::size_t block = 0;
  std::size_t rest = position;
  for (std::size_t bit = top_bit_; bit > 0; bit >>= 1) {
    // Binary descent: each step takes a further power-of-two group of blocks if its total still
    // fits in rest, leaving in block the count of whole blocks before the position.
    if (block + bit <= blocks && length_sums_[block + bit] <= rest) {
      block += bit;
      rest -= length_sums_[block];
    }
  }
  std::size_t rank = block * kRanksPerBlock;
  while (rest >= length_[rank]) rest -= length_[rank++];
  // rest is how far position lies into the rank's run; end is inclusive.
  const std::size_t start = position - rest;
  return Span{start, start + length_[rank] - 1,
              static_cast<std::uint32_t>(rank)};
}

// --- What the side walks may still find ------------------------------------

RunReplay::Summary RunReplay::Merge(const Summary& a, const Summary& b) {
  // Positions of b count from the end of a.
  const std::int64_t shift = a.length;
  // last_pair_start is where the last run of 2 or more starts, reach the earliest position a run
  // of kLongRun or more reaches back to, both from the summary's start.
  Summary merged;
  merged.length = a.length + b.length;
  // A pair is found when a long run of b reaches back to or before the start of a's last run of 2
  // or more.
  merged.paired = a.paired || b.paired || shift + b.reach <= a.last_pair_start;
  merged.last_pair_start =
      std::max(a.last_pair_start, shift + b.last_pair_start);
  merged.reach = std::min(a.reach, shift + b.reach);
  return merged;
}

// A run of length L starts a pair when L ≥ 2 and, when L ≥ kLongRun, reaches back (L−1)/2
// positions; length 7 gives reach −3.
RunReplay::Summary RunReplay::LeafSummary(std::size_t length) {
  Summary leaf;
  leaf.length = static_cast<std::uint32_t>(length);
  if (length >= 2) leaf.last_pair_start = 0;
  if (length >= kLongRun)
    leaf.reach = -static_cast<std::int64_t>((length - 1) / 2);
  return leaf;
}

// Merges the leaves of the block's ranks in rank order; the last block may be short.
RunReplay::Summary RunReplay::BlockSummary(std::size_t block) const {
  Summary summary;
  const std::size_t end =
      std::min<std::size_t>(rank_count_, (block + 1) * kRanksPerSummary);
  for (std::size_t rank = block * kRanksPerSummary; rank < end; ++rank)
    summary = Merge(summary, LeafSummary(length_[rank]));
  return summary;
}

// An iterative segment tree: block b is node summary_blocks_ + b, node n merges 2n and 2n + 1,
// filled bottom up so children come first.
void RunReplay::BuildSummaries() {
  summary_blocks_ =
      AddSizes(rank_count_, kRanksPerSummary - 1) / kRanksPerSummary;
  summaries_.assign(MultiplySizes(2, summary_blocks_), Summary{});
  for (std::size_t block = 0; block < summary_blocks_; ++block)
    summaries_[summary_blocks_ + block] = BlockSummary(block);
  for (std::size_t node = summary_blocks_; node-- > 1;)
    summaries_[node] = Merge(summaries_[2 * node], summaries_[2 * node + 1]);
}

// Covers ranks [first, end). With Stop::kAtPair it returns as soon as a part shows a pair, so then
// only paired of the result holds.
RunReplay::Summary RunReplay::SummaryOf(std::uint32_t first, std::uint32_t end,
                                        Stop stop) const {
  // The ranks before the first whole block and after the last one come from
  // their lengths; the whole blocks from the tree, bottom up, keeping the
  // parts found on the left and on the right apart, as Merge is not
  // commutative.
  auto from_lengths = [&](std::size_t from, std::size_t to, Summary summary) {
    for (std::size_t rank = from; rank < to; ++rank)
      summary = Merge(summary, LeafSummary(length_[rank]));
    return summary;
  };
  // low and high bound the whole summary blocks inside the range; with none, every rank is merged
  // from its length.
  std::size_t low = (first + kRanksPerSummary - 1) / kRanksPerSummary;
  std::size_t high = end / kRanksPerSummary;
  if (low >= high) return from_lengths(first, end, Summary{});
  Summary left = from_lengths(first, low * kRanksPerSummary, Summary{});
  if (stop == Stop::kAtPair && left.paired) return left;
  Summary right;
  for (low += summary_blocks_, high += summary_blocks_; low < high;
       low /= 2, high /= 2) {
    if (low & 1) left = Merge(left, summaries_[low++]);
    if (high & 1) right = Merge(summaries_[--high], right);
    if (stop == Stop::kAtPair && right.paired) return right;
    if (stop == Stop::kAtPair && left.paired) return left;
  }
  return from_lengths(end / kRanksPerSummary * kRanksPerSummary, end,
                      Merge(left, right));
}

// False lets SideWalk stop at once; the pair test over whole runs is cached in walk.paired.
bool RunReplay::MayHoldRotated(Walk& walk) const {
  // The whole runs from the end of the partial part up to the slot are the
  // ranks [first, slot_rank). A rotated run is only ever found next to the
  // slot of a deeper walk, which is the start of a run of 5 or more with a
  // pair in front of it, or next to this walk's slot, within as many
  // positions as the range reaches past it.
  if (walk.first >= walk.slot_rank) return false;
  if (walk.paired == Paired::kUnknown) {
    walk.paired = SummaryOf(walk.first, walk.slot_rank, Stop::kAtPair).paired
                      ? Paired::kYes
                      : Paired::kNo;
  }
  if (walk.paired == Paired::kYes) return true;
  // A range reaching fewer than 2 positions past the slot is taken to hold none.
  const std::ptrdiff_t beyond = walk.high - walk.slot;
  if (beyond < 2) return false;
  // Is the last run of 2 or more before the slot near enough? Look back over
  // a few ranks, then ask the tree.
  const std::ptrdiff_t whole_start =
      walk.low + (walk.partial ? walk.partial_length : 0);
  // Only a run of 2 or more starting in the whole runs and within beyond positions before the slot
  // counts: for slot 20 and beyond 4, a start of 16 or later.
  const std::ptrdiff_t window = std::max(whole_start, walk.slot - beyond);
  std::ptrdiff_t start = walk.slot_run_start;
  constexpr std::uint32_t kLookBack = 16;
  // Looks back over at most kLookBack ranks; empty ranks leave start where it is.
  for (std::uint32_t rank = walk.slot_rank;
       rank > walk.first && walk.slot_rank - rank < kLookBack;) {
    --rank;
    start -= length_[rank];
    if (start < window) return false;
    if (length_[rank] >= 2) return true;
  }
  // Past the look-back, the last pair start comes from the tree, counted from whole_start.
  const Summary whole = SummaryOf(walk.first, walk.slot_rank);
  return whole.last_pair_start >= 0 &&
         whole_start + whole.last_pair_start >= window;
}

// The run must have capacity left.
void RunReplay::Place(std::uint32_t rank, std::uint32_t id) {
  slots_[offset_[rank] + length_[rank]] = id;
  CountLength(rank, length_[rank], length_[rank] + std::size_t{1});
}

// --- The pending tree --------------------------------------------------------

void RunReplay::PushDown(std::size_t node) {
  // Composes this node's pending reorders into both children, after what they already hold, then
  // clears it; Pending is read as one 64-bit word, so 0 means all slots are the identity.
  Pending& parent = pending_[node];
  const std::uint64_t packed = packed_.empty() ? 0 : packed_[node];
  if (std::bit_cast<std::uint64_t>(parent) == 0 && packed == 0) return;
  const std::vector<ReorderGroup>& groups = Groups();
  const std::size_t indexed = std::min<std::size_t>(longest_short_, 8);
  for (std::size_t child = 2 * node; child <= 2 * node + 1; ++child) {
    Pending& below = pending_[child];
    for (std::size_t length = 2; length <= indexed; ++length) {
      const std::size_t at = IndexSlot(length);
      // The child's older reorder first, then the parent's newer one.
      below[at] = groups[length].then[below[at]][parent[at]];
    }
    if (packed != 0) packed_[child] = ThenPacked(packed_[child], packed);
    if (longest_short_ >= 10) {
      const std::size_t at = IndexSlot(10);
      below[at] = groups[10].then[below[at]][parent[at]];
    }
  }
  parent = Pending{};
  if (packed != 0) packed_[node] = 0;
}

// Adds one more sort's reorder for every run under node, after those already pending.
void RunReplay::TagNode(std::size_t node, int reorder) {
  const std::vector<ReorderGroup>& groups = Groups();
  Pending& tags = pending_[node];
  auto tag = [&](std::size_t length) {
    const ReorderGroup& group = groups[length];
    const std::size_t at = IndexSlot(length);
    tags[at] = group.then[tags[at]][group.generator[reorder]];
  };
  const std::size_t indexed = std::min<std::size_t>(longest_short_, 8);
  for (std::size_t length = 2; length <= indexed; ++length) tag(length);
  if (!packed_.empty()) {
    packed_[node] =
        ThenPacked(packed_[node],
                   PackedGroup().generator[static_cast<std::size_t>(reorder)]);
  }
  if (longest_short_ >= 10) tag(10);
}

void RunReplay::Materialize(std::uint32_t rank, TagAround tag) {
  // Down the path from the root to the run's leaf, the pending reorders go
  // down, and the subtrees beside the path that lie wholly before or after
  // the run get the sort's reorders.
  const std::size_t leaf = leaves_ + std::size_t{rank};
  // countr_zero(leaves_) is the tree's height, so shift 1 reaches the leaf's parent; with one leaf
  // the loop does nothing.
  for (int shift = std::countr_zero(leaves_); shift > 0; --shift) {
    const std::size_t node = leaf >> shift;
    PushDown(node);
    if (tag == TagAround::kYes) {
      const std::size_t next = leaf >> (shift - 1);
      // next is odd when the path goes right, so its left sibling holds lower ranks and gets
      // kEqual; a right sibling holds higher ranks and gets kBehind.
      if (next & 1) {
        TagNode(next - 1, kEqual);
      } else {
        TagNode(next + 1, kBehind);
      }
    }
  }
  ApplyLeaf(rank);
}

// Applies the leaf's reorder for the run's current length and clears the leaf; runs of 0, 1 or
// kEagerLength and more have nothing here.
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
  // Every parent's index is below its children's, so one pass in index order pushes all reorders
  // down to the leaves.
  for (std::size_t node = 1; node < leaves_; ++node) PushDown(node);
  for (std::uint32_t rank = 0; rank < rank_count_; ++rank) ApplyLeaf(rank);
}

// --- One record appended, then sorted ---------------------------------------

void RunReplay::AppendAndSort(std::uint32_t rank, std::uint32_t id) {
  if (size_ > 0) {
    // Rotated runs come only from runs of kLongRun or more, so without one the search and the
    // summary tree are skipped.
    rotated_ranks_.clear();
    if (long_runs_ > 0) {
      if (summaries_.empty()) BuildSummaries();
      FindRotatedRuns(rank, rotated_ranks_);
    }
    // The sort's reorders for every run before and after this one; the run
    // itself is brought up to date before the record joins it.
    Materialize(rank, TagAround::kYes);
    // Eager runs are never reordered through tags, so this sort's reorder is applied to them here.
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
    // Short rotated runs got kBehind from the tags; materializing without new tags applies it, and
    // rotate_fix turns it into ReorderRunBehindRotated.
    for (const std::uint32_t rotated : rotated_ranks_) {
      const std::size_t length = length_[rotated];
      if (length >= kEagerLength) continue;
      Materialize(rotated, TagAround::kNo);
      Apply(length == kPackedLength ? PackedGroup().rotate_fix
                                    : Groups()[length].rotate_fix,
            Members(rotated), scratch_);
    }
  }
  // For the first record no tags are added, but the path is still cleared before the run grows.
  if (size_ == 0) Materialize(rank, TagAround::kNo);
  Place(rank, id);
  ReorderEqualRun(Members(rank));
}

// Halves the position range [0, size_], where the extra position is the new record, and hands the
// ranges beside its path to SideWalk, which collects the ranks to rotate.
void RunReplay::FindRotatedRuns(std::uint32_t rank,
                                std::vector<std::uint32_t>& ranks) {
  using Position = std::ptrdiff_t;
  const Position count = static_cast<Position>(size_) + 1;
  // The run at position m, clipped to [low, high].
  auto clipped = [&](Position m, Position low, Position high) {
    const Span run = RunAt(static_cast<std::size_t>(m));
    return std::tuple{std::max<Position>(static_cast<Position>(run.start), low),
                      std::min<Position>(static_cast<Position>(run.end), high),
                      run.rank, static_cast<Position>(run.start)};
  };
  // Main path: the new record at the node's end, past every run.
  Position low = 0;
  Position high = count - 1;
  Position slot = 0;
  std::uint32_t slot_rank = rank_count_;
  Position slot_run_start = high;
  bool second_phase = false;
  while (low < high) {
    const Position m = (low + high) / 2;
    // A run over 3..9 clipped to [5, 8] gives s 5, e 8, k 4 and h 1.
    const auto [s, e, run_rank, run_start] = clipped(m, low, high - 1);
    const Position k = e - s + 1;
    const Position h = (k - 1) / 2;
    // A run ranked before the new record's: low moves to the start of its last k/2 positions, 7
    // for e 8 and k 4.
    if (rank > run_rank) {
      low = e - k / 2 + 1;
      continue;
    }
    // The side walk covers the run's last h positions up to high, with its slot at high; those h
    // positions are its partial part.
    if (e - h + 1 < high) {
      SideWalk(Walk{e - h + 1, high, high, h >= 1, h, run_rank + 1, slot_rank,
                    slot_run_start},
               ranks);
    }
    // The midpoint fell in the new record's own run: nothing more lies on this path.
    if (rank == run_rank) return;
    // The run lies after the new record's; from here the new record sits at its start, the slot.
    high = s + h;
    slot = s;
    slot_rank = run_rank;
    slot_run_start = run_start;
    second_phase = true;
    break;
  }
  if (!second_phase) return;
  // Second phase: the new record at the slot.
  while (low < high) {
    const Position m = (low + high) / 2;
    if (m < slot) {
      const auto [s, e, run_rank, run_start] = clipped(m, low, slot - 1);
      const Position k = e - s + 1;
      const Position h = (k - 1) / 2;
      if (rank > run_rank) {
        low = e - k / 2 + 1;
        continue;
      }
      SideWalk(Walk{e - h + 1, high, slot, h >= 1, h, run_rank + 1, slot_rank,
                    slot_run_start},
               ranks);
      if (rank == run_rank) return;
      high = s + h;
      slot = s;
      slot_rank = run_rank;
      slot_run_start = run_start;
    } else if (m == slot) {
      // At the slot the search jumps to the start of the new record's run, or to low; at or past
      // the slot nothing is left before it.
      const Position t =
          std::max<Position>(low, static_cast<Position>(PositionOfRank(rank)));
      if (t >= slot) return;
      const auto [s, e, run_rank, run_start] = clipped(t, low, slot - 1);
      const Position k = e - s + 1;
      const Position h = (k - 1) / 2;
      if (run_rank == rank) {
        SideWalk(Walk{e - h + 1, high, slot, h >= 1, h, run_rank + 1, slot_rank,
                      slot_run_start},
                 ranks);
        return;
      }
      // The run at t, when of 2 or more, is taken as rotated, and the side walk goes on after t.
      if (k >= 2) ranks.push_back(run_rank);
      SideWalk(Walk{t + 1, high, slot, k >= 2, k - 1, run_rank + 1, slot_rank,
                    slot_run_start},
               ranks);
      return;
    } else {
      // Past the slot, only the lower half of what lies beyond it is kept.
      high = slot + (high - slot) / 2;
    }
  }
}

// Halves its range around the slot as FindRotatedRuns does, recursing into the part before each
// midpoint run, and stops wherever MayHoldRotated says none is left.
void RunReplay::SideWalk(Walk walk, std::vector<std::uint32_t>& ranks) {
  using Position = std::ptrdiff_t;
  // A part of the whole runs holds no pair where they hold none.
  auto part = [](Paired paired) {
    // Part of a range with no pair has none either; otherwise the cached answer no longer holds.
    return paired == Paired::kNo ? paired : Paired::kUnknown;
  };
  while (walk.low < walk.high) {
    if (!MayHoldRotated(walk)) return;
    const Position m = (walk.low + walk.high) / 2;
    if (walk.partial &&
        (m < walk.low + walk.partial_length || m == walk.slot)) {
      // The midpoint is in the partial part or on the slot: the partial part keeps (length−1)/2 at
      // its end, so 5 moves low by 3 and leaves 2.
      const Position rest = (walk.partial_length - 1) / 2;
      walk.low += walk.partial_length - rest;
      walk.partial = rest >= 1;
      walk.partial_length = rest;
      continue;
    }
    if (m < walk.slot) {
      const Span run = RunAt(static_cast<std::size_t>(m));
      const Position s = static_cast<Position>(run.start);
      const Position e = static_cast<Position>(run.end);
      const Position h = (e - s) / 2;
      // The positions from low up to s + h go to a nested walk whose slot is the run's start.
      if (walk.low < s + h) {
        SideWalk(Walk{walk.low, s + h, s, walk.partial, walk.partial_length,
                      walk.first, run.rank, s, part(walk.paired)},
                 ranks);
      }
      walk.low = e - h + 1;
      walk.partial = h >= 1;
      walk.partial_length = h;
      walk.first = run.rank + 1;
      walk.paired = part(walk.paired);
    } else if (m == walk.slot) {
      // At the slot: the run at low is taken if of 2 or more, and the walk moves on one position.
      if (walk.slot <= walk.low) return;
      const Span run = RunAt(static_cast<std::size_t>(walk.low));
      const Position k = static_cast<Position>(run.Length());
      if (k >= 2) ranks.push_back(run.rank);
      walk.low += 1;
      walk.partial = k >= 2;
      walk.partial_length = k - 1;
      walk.first = run.rank + 1;
      walk.paired = part(walk.paired);
    } else {
      // Past the slot, the upper end is halved toward it.
      walk.high = walk.slot + (walk.high - walk.slot) / 2;
    }
  }
}

}  // namespace reclist
