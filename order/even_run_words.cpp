#include "order/even_run_words.h"

#include "order/reorder_cycles.h"

namespace reclist {
namespace {

// The table of first's reorder, then next's.
std::vector<std::uint32_t> ThenTable(std::span<const std::uint32_t> first,
                                     std::span<const std::uint32_t> next) {
  std::vector<std::uint32_t> table(first.size());
  for (std::size_t j = 0; j < table.size(); ++j) table[j] = first[next[j]];
  return table;
}

}  // namespace

const EvenRunReorders::OfLength& EvenRunReorders::Of(std::size_t length) {
  OfLength& of = length < kTabledLength ? tabled_[length] : longer_;
  if (length < kTabledLength ? !of.equal_run.empty() : longer_length_ == length)
    return of;
  if (length >= kTabledLength) longer_length_ = length;
  of.equal_run = TableOfReorder(length, ReorderEqualRun);
  of.run_behind = TableOfReorder(length, ReorderRunBehind);
  std::vector<std::uint32_t> undo_behind(length);
  for (std::size_t j = 0; j < length; ++j)
    undo_behind[of.run_behind[j]] = static_cast<std::uint32_t>(j);
  of.rotated_fix =
      ThenTable(undo_behind, TableOfReorder(length, ReorderRunBehindRotated));
  of.equal_then_behind = CyclesOf(ThenTable(of.equal_run, of.run_behind));
  of.behind_then_equal = CyclesOf(ThenTable(of.run_behind, of.equal_run));
  of.squared = CyclesOf(ThenTable(of.run_behind, of.run_behind));
  return of;
}

void EvenRunReorders::ApplyTable(std::span<const std::uint32_t> table,
                                 std::span<std::uint32_t> run) {
  scratch_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) run[j] = scratch_[table[j]];
}

void EvenRunReorders::ApplyAlternating(const OfLength& of, EvenRunWord word,
                                       std::span<std::uint32_t> run) {
  // The alternating letters as pairs, then the odd one out, which is the
  // first letter again.
  if (word.letters >= 2) {
    TurnCycles(word.first == Generator::kEqualRun ? of.equal_then_behind
                                                  : of.behind_then_equal,
               word.letters / 2, run, scratch_);
  }
  if (word.letters % 2 == 1) {
    ApplyTable(
        word.first == Generator::kEqualRun ? of.equal_run : of.run_behind, run);
  }
}

void EvenRunReorders::ApplyLonger(EvenRunWord word,
                                  std::span<std::uint32_t> run) {
  // A length that is not kept is made anew for each word, so a few letters
  // are cheaper carried out one by one than through tables and cycles; and
  // where the squares' cycles are made anyway, a last B goes with them (C
  // commutes with every letter).
  constexpr std::uint32_t kFewLetters = 4;
  if (word.letters > kFewLetters) {
    ApplyAlternating(Of(run.size()), word, run);
    word.letters = 0;
  }
  const bool ends_behind =
      word.letters > 0 &&
      (word.letters % 2 == 1 ? word.first : OtherGenerator(word.first)) ==
          Generator::kRunBehind;
  const std::uint64_t behind_turns =
      std::uint64_t{2} * word.squares + (ends_behind ? 1 : 0);
  const std::uint32_t one_by_one = word.letters - (ends_behind ? 1 : 0);
  Generator letter = word.first;
  for (std::uint32_t i = 0; i < one_by_one; ++i) {
    if (letter == Generator::kEqualRun) {
      ReorderEqualRun(run);
    } else {
      ReorderRunBehind(run);
    }
    letter = OtherGenerator(letter);
  }
  if (behind_turns == 0) return;
  if (behind_turns == 1) {
    ReorderRunBehind(run);
    return;
  }
  // ReorderRunBehind behind_turns times: one table's cycles.
  const std::vector<std::uint32_t> cycles =
      CyclesOf(TableOfReorder(run.size(), ReorderRunBehind));
  TurnCycles(cycles, behind_turns, run, scratch_);
}

void EvenRunReorders::Apply(EvenRunWord word, std::span<std::uint32_t> run) {
  if (run.size() >= kTabledLength) {
    ApplyLonger(word, run);
    return;
  }
  const OfLength& of = Of(run.size());
  // C commutes with both letters, so it goes last.
  ApplyAlternating(of, word, run);
  if (word.squares > 0) TurnCycles(of.squared, word.squares, run, scratch_);
}

void EvenRunReorders::FixRotated(std::span<std::uint32_t> run) {
  if (run.size() < kTabledLength) {
    ApplyTable(Of(run.size()).rotated_fix, run);
    return;
  }
  // Undoes the ReorderRunBehind, then reorders the run as rotated.
  const std::vector<std::uint32_t> behind =
      TableOfReorder(run.size(), ReorderRunBehind);
  scratch_.assign(run.begin(), run.end());
  for (std::size_t j = 0; j < run.size(); ++j) run[behind[j]] = scratch_[j];
  ReorderRunBehindRotated(run);
}

void EvenRunLane::DumpNode(std::size_t node, std::string& out) const {
  const EvenRunWord word = words_[node];
  out += " C^" + std::to_string(word.squares) + " " +
         (word.first == Generator::kEqualRun ? "EB" : "BE") + "... of " +
         std::to_string(word.letters);
}

}  // namespace reclist
