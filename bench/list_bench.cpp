// Load, add and save of record lists from 1,000 to 1,000,000 records, with
// none, 1% or 10% of the records sharing start and end with the one before,
// read from a file as the tool writes it (in order) or shuffled.
//
// Loading a shuffled file runs the real quicksort for nearly every line, so
// it grows with the square of the count; shuffled files stop at 10,000
// records. After loading, a list is in order either way, so add and save are
// measured on files in order only, plus shuffled ones up to 10,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "order/run_replay.h"
#include "record_list/UnitRecordList.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

// 24.12.2005 20:00, the newest start of a generated list.
constexpr double kNewest = 38710 + 20.0 / 24;

// A list file's text; ties in percent. The same texts serve every benchmark.
const std::string& ListText(int count, int ties, bool shuffled) {
  static std::map<std::tuple<int, int, bool>, std::string> made;
  std::string& text = made[{count, ties, shuffled}];
  if (!text.empty() || count == 0) return text;
  std::mt19937 random(static_cast<unsigned>(count * 7 + ties));
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  TRecord record;
  int seconds_back = 0;
  for (int n = 0; n < count; ++n) {
    if (n == 0 || static_cast<int>(random() % 100) >= ties) {
      seconds_back += 1 + static_cast<int>(random() % 600);
      record.StartTime = kNewest - seconds_back / 86400.0;
      record.EndTime =
          record.StartTime + static_cast<int>(random() % 7200) / 86400.0;
    }
    record.LabelText = "Termin " + std::to_string(n);
    record.KeyText = "K" + std::to_string(n);
    lines.push_back(ToLine(record, GermanSettings()) + "\r\n");
  }
  if (shuffled) std::shuffle(lines.begin(), lines.end(), random);
  for (const std::string& line : lines) text += line;
  return text;
}

class BenchFileSystem : public FileSystem {
 public:
  explicit BenchFileSystem(const std::string& text) : text_(text) {}
  PathKind Kind(const std::string&) override { return PathKind::kFile; }
  ReadStatus ReadForUpdate(const std::string&, std::string& contents) override {
    contents = text_;
    return ReadStatus::kOk;
  }
  void ReleaseUpdateLock() override {}
  WriteStatus ReplaceFile(const std::string&,
                          std::string_view contents) override {
    written = contents.size();
    return WriteStatus::kOk;
  }
  std::size_t written = 0;

 private:
  const std::string& text_;
};

class NoMessageBox : public MessageBox {
 public:
  void ShowError(std::string_view) override {}
};

struct Setup {
  explicit Setup(const benchmark::State& state)
      : disk(ListText(static_cast<int>(state.range(0)),
                      static_cast<int>(state.range(1)), state.range(2) != 0)) {}
  std::unique_ptr<TRecordList> LoadedList() {
    auto list = std::make_unique<TRecordList>(
        "list.txt", Services{&disk, &box, GermanSettings(), 2005});
    if (list->LoadFromFile() != LoadResult::kComplete) std::abort();
    return list;
  }
  BenchFileSystem disk;
  NoMessageBox box;
};

std::unique_ptr<TRecord> NewRecord(double start) {
  auto record = std::make_unique<TRecord>();
  record->StartTime = start;
  record->EndTime = start + 1.0 / 24;
  record->KeyText = "NeuKey";
  record->LabelText = "Neu";
  return record;
}

void Load(benchmark::State& state) {
  Setup setup(state);
  for (auto _ : state) {
    auto list = setup.LoadedList();
    benchmark::DoNotOptimize(list.get());
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Adds the record to a loaded list, and takes it out again untimed, which
// leaves the list as it was loaded.
void AddAndUndo(benchmark::State& state, double start) {
  Setup setup(state);
  auto list = setup.LoadedList();
  for (auto _ : state) {
    auto record = NewRecord(start);
    const TRecord pattern = *record;
    benchmark::DoNotOptimize(list->Add(record));
    state.PauseTiming();
    list->Delete(pattern);
    state.ResumeTiming();
  }
}

// The calling application's usual step: a record newer than all others,
// which belongs at the front and so takes the real quicksort.
void AddNewest(benchmark::State& state) { AddAndUndo(state, kNewest + 1); }

// A record older than all others: it belongs at the end, so no sorting.
void AddOldest(benchmark::State& state) { AddAndUndo(state, 0); }

void Save(benchmark::State& state) {
  Setup setup(state);
  auto list = setup.LoadedList();
  for (auto _ : state) {
    list->SaveToFile();
    benchmark::DoNotOptimize(setup.disk.written);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(setup.disk.written));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "ties%", "shuffled"});
  for (const int count : {1'000, 10'000, 100'000, 1'000'000}) {
    for (const int ties : {0, 1, 10}) {
      b->Args({count, ties, 0});
      if (count <= 10'000) b->Args({count, ties, 1});
    }
  }
  b->Unit(benchmark::kMillisecond);
}

// Taking the record out again costs far more than adding one at the end,
// so the add benchmarks run a fixed number of times.
void AddSizes(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Iterations(50);
}

// The replay alone on records in random order, ties% of them in runs of 2
// to 5 (random-30 of scripts/bench at 30), with the replay's work per record
// as counters beside the time.
void Replay(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::mt19937 random(static_cast<unsigned>(count));
  std::vector<std::uint32_t> ranks;
  for (std::uint32_t rank = 0; ranks.size() < count; ++rank) {
    const bool tied = static_cast<int>(random() % 100) < state.range(1) / 3;
    const std::size_t length = tied ? 2 + random() % 4 : 1;
    for (std::size_t i = 0; i < length && ranks.size() < count; ++i)
      ranks.push_back(rank);
  }
  std::vector<std::uint32_t> capacity(ranks.back() + std::size_t{1});
  for (const std::uint32_t rank : ranks) ++capacity[rank];
  std::shuffle(ranks.begin(), ranks.end(), random);
  ReplayWork work;
  for (auto _ : state) {
    RunReplay replay(static_cast<std::uint32_t>(capacity.size()), capacity);
    for (std::size_t i = 0; i < count; ++i)
      replay.AppendAndSort(ranks[i], static_cast<std::uint32_t>(i));
    work = replay.Work();
    benchmark::DoNotOptimize(work);
  }
  const auto per_record = [&](std::uint64_t counted) {
    return static_cast<double>(counted) / static_cast<double>(count);
  };
  state.counters["turns"] = per_record(work.walk_turns);
  state.counters["recalled"] = per_record(work.walk_turns_recalled);
  state.counters["ranks"] = per_record(work.ranks_stepped);
  state.counters["set words"] = per_record(work.rank_set_words);
  state.counters["listed"] = per_record(work.listed_turns);
  state.counters["nodes"] = per_record(work.tree_nodes);
  state.counters["moved"] = per_record(work.records_moved);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReplaySizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "ties%"});
  for (const int count : {10'000, 100'000})
    for (const int ties : {1, 30}) b->Args({count, ties});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Load)->Apply(Sizes);
BENCHMARK(Replay)->Apply(ReplaySizes);
BENCHMARK(AddNewest)->Apply(AddSizes);
BENCHMARK(AddOldest)->Apply(AddSizes);
BENCHMARK(Save)->Apply(Sizes);

}  // namespace
}  // namespace reclist

BENCHMARK_MAIN();
