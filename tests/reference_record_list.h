// A deliberately plain second implementation of the list's steps, for
// checking the real one against: records held by value, texts as given, a
// linear search for duplicates by what their lines would say, and the
// quicksort written as directly as it reads, recursing on the left part and
// looping on the right.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "record_list/UnitRecordList.h"

namespace reclist::reference {

// The quicksort over any items, compare(item, pivot) deciding.
template <typename Item, typename Compare>
void QuickSortBy(std::vector<Item>& items, int left, int right,
                 Compare compare) {
  int i;
  do {
    i = left;
    int j = right;
    const Item pivot = items[static_cast<std::size_t>((left + right) >> 1)];
    do {
      while (compare(items[static_cast<std::size_t>(i)], pivot) < 0) ++i;
      while (compare(items[static_cast<std::size_t>(j)], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[static_cast<std::size_t>(i)],
                  items[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSortBy(items, left, j, compare);
    left = i;
  } while (i < right);
}

inline void QuickSort(std::vector<TRecord>& items, int left, int right) {
  QuickSortBy(items, left, right, CompareRecords);
}

// A key as the list file holds it: every double quote an apostrophe.
inline std::string WrittenKey(std::string key) {
  for (char& c : key) {
    if (c == '"') c = '\'';
  }
  return key;
}

// Records are the same when their lines would say the same: the same start
// and end, and the same key once written.
inline bool SameAsWritten(const TRecord& a, const TRecord& b) {
  return a.StartTime == b.StartTime && a.EndTime == b.EndTime &&
         WrittenKey(a.KeyText) == WrittenKey(b.KeyText);
}

struct List {
  std::vector<TRecord> items;

  void Sort() {
    if (!items.empty()) QuickSort(items, 0, static_cast<int>(items.size()) - 1);
  }
  int IndexOf(const TRecord& record) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (SameAsWritten(items[i], record)) return static_cast<int>(i);
    }
    return -1;
  }
  void Add(const TRecord& record) {
    if (IndexOf(record) >= 0) return;
    items.push_back(record);
    Sort();
  }
  void Delete(const TRecord& record) {
    const int i = IndexOf(record);
    if (i >= 0) items.erase(items.begin() + i);
  }
};

}  // namespace reclist::reference
