// The one way records go into a list's store, against the plain reference:
// each record in turn stored unless one with its identity is held, each
// stored one followed by a sort. Adding records one at a time and adding
// them all at once must give the same records in the same order, ties and
// the surviving duplicate included, whichever way the records arrive.
#include "record_list/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/reference_record_list.h"
#include "tests/test_helpers.h"

namespace reclist {
namespace {

std::vector<std::string> Labels(RecordStore& store) {
  std::vector<std::string> labels;
  const RecordStore::RecordsInOrder records = store.InListOrder();
  for (std::size_t position = 0; position < records.Count(); ++position)
    labels.push_back(records.At(position).LabelText);
  return labels;
}

std::vector<std::string> Labels(const reference::List& list) {
  std::vector<std::string> labels;
  for (const TRecord& record : list.items) labels.push_back(record.LabelText);
  return labels;
}

void AddAll(RecordStore& store, const std::vector<TRecord>& records) {
  store.AddEach([&](const auto& add) {
    for (const TRecord& record : records)
      add(IdentityOf(record), record.LabelText);
  });
}

// Records with unique labels, so that both the order and which of two
// records with one identity stayed show in the labels.
std::vector<TRecord> Numbered(
    const std::vector<std::pair<double, std::string>>& starts_and_keys) {
  std::vector<TRecord> records;
  for (const auto& [start, key] : starts_and_keys) {
    records.push_back(
        Make(start, start + 1, key, "r" + std::to_string(records.size())));
  }
  return records;
}

struct AddCase {
  const char* name;
  // Added one at a time before the batch, then the batch.
  std::vector<TRecord> before;
  std::vector<TRecord> batch;
};

std::vector<AddCase> AddCases() {
  // The list's order is latest start first.
  return {
      {"in order, with a duplicate of a record taken in order",
       {},
       Numbered({{9, "a"}, {8, "a"}, {8, "b"}, {8, "a"}, {7, "c"}})},
      {"out of order at once, duplicates of waiting records",
       {},
       Numbered({{1, "a"}, {5, "b"}, {1, "a"}, {3, "c"}, {5, "b"}, {1, "d"}})},
      {"in order first, then a duplicate of a taken record while waiting",
       {},
       Numbered({{9, "a"}, {8, "b"}, {9, "c"}, {8, "b"}, {9, "a"}, {7, "d"}})},
      {"back in order after the first waiting record still waits",
       {},
       Numbered({{5, "a"}, {6, "b"}, {4, "c"}, {3, "d"}, {3, "d"}})},
      {"a long run of ties taken in order, joined out of order",
       {},
       Numbered({{5, "a"},
                 {5, "b"},
                 {5, "c"},
                 {5, "d"},
                 {5, "e"},
                 {5, "f"},
                 {5, "g"},
                 {5, "h"},
                 {5, "i"},
                 {5, "j"},
                 {6, "x"},
                 {5, "k"},
                 {5, "c"},
                 {5, "l"}})},
      {"a batch after single adds: duplicates of held records",
       Numbered({{3, "a"}, {7, "b"}, {3, "c"}}),
       Numbered({{3, "a"}, {3, "d"}, {7, "b"}, {9, "e"}, {3, "f"}})},
      {"an empty batch", Numbered({{3, "a"}, {7, "b"}}), {}},
  };
}

TEST(RecordStoreTest, AddingOneAtATimeOrAllAtOnceMatchesTheReference) {
  for (AddCase& add_case : AddCases()) {
    const std::string name = add_case.name;
    // The batch's labels must differ from the single adds' ones.
    for (TRecord& record : add_case.batch) record.LabelText += "-batch";
    reference::List plain;
    RecordStore one_by_one;
    RecordStore batched;
    for (const TRecord& record : add_case.before) {
      const bool held = plain.IndexOf(record) >= 0;
      plain.Add(record);
      EXPECT_EQ(one_by_one.Add(IdentityOf(record), record.LabelText), !held)
          << name;
      EXPECT_EQ(batched.Add(IdentityOf(record), record.LabelText), !held)
          << name;
    }
    for (const TRecord& record : add_case.batch) {
      const bool held = plain.IndexOf(record) >= 0;
      plain.Add(record);
      EXPECT_EQ(one_by_one.Add(IdentityOf(record), record.LabelText), !held)
          << name << ": " << record.LabelText;
    }
    AddAll(batched, add_case.batch);
    EXPECT_EQ(Labels(one_by_one), Labels(plain)) << name;
    EXPECT_EQ(Labels(batched), Labels(plain)) << name;
  }
}

TEST(RecordStoreTest, RandomBatchesWithManyTiesAndDuplicatesMatchTheReference) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    // Few times and keys: many runs of ties and many duplicates. Some rounds
    // start in order, so that the batch takes records before it waits.
    const int times = 1 + round % 7;
    const int keys = 1 + round % 5;
    const std::size_t in_order = round % 3 == 0 ? random() % 12 : 0;
    std::vector<TRecord> records;
    double start = 100;
    for (std::size_t i = 0; i < in_order; ++i) {
      if (random() % 3 == 0) --start;
      records.push_back(Make(start, 0, "k" + std::to_string(random() % keys),
                             "r" + std::to_string(records.size())));
    }
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      records.push_back(Make(static_cast<double>(random() % times), 0,
                             "k" + std::to_string(random() % keys),
                             "r" + std::to_string(records.size())));
    }
    reference::List plain;
    for (const TRecord& record : records) plain.Add(record);
    RecordStore batched;
    AddAll(batched, records);
    ASSERT_EQ(Labels(batched), Labels(plain)) << "round " << round;
    // The list goes on from there as one by one would.
    const TRecord late = Make(50, 0, "late", "late");
    plain.Add(late);
    ASSERT_TRUE(batched.Add(IdentityOf(late), late.LabelText))
        << "round " << round;
    ASSERT_EQ(Labels(batched), Labels(plain)) << "round " << round;
  }
}

TEST(RecordStoreTest, DeleteTakesTheRecordOutAndGivesBackItsTexts) {
  RecordStore store;
  const std::vector<TRecord> records =
      Numbered({{5, "a"}, {5, "b"}, {3, "c"}, {5, "d"}});
  AddAll(store, records);
  std::vector<std::string> left = Labels(store);
  store.Delete(IdentityOf(records[1]));
  left.erase(std::find(left.begin(), left.end(), "r1"));
  EXPECT_EQ(Labels(store), left);
  // Its place in the pool is empty now; held records keep theirs.
  EXPECT_EQ(store.Pool()[1].KeyText, "");
  EXPECT_EQ(store.Pool()[0].KeyText, "a");
  // A record that is not held: nothing changes.
  store.Delete(IdentityOf(Make(4, 5, "x", "")));
  store.Delete(IdentityOf(records[1]));
  EXPECT_EQ(Labels(store), left);
}

}  // namespace
}  // namespace reclist
