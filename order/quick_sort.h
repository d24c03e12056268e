// The quicksort that defines the list's order.
//
// Records that compare equal are left in whatever order this sort leaves
// them in, and the list file keeps that order: it is part of the file's
// bytes. So this is not any sort but this one, step for step; the rest of
// order/ reproduces what it does to runs of equal records without running
// it, and the tests check that against a plain copy of it.
#pragma once

#include <cstddef>
#include <utility>

namespace reclist {

// Sorts items[left, right] (both ends included). Each pass partitions
// around the element in the middle, held fixed for the pass as the pivot
// that make_pivot makes of it, comparing (element being placed, pivot):
// pivot.Before(element) and pivot.After(element) tell whether the element
// goes before or after the pivot. The two parts a pass leaves are disjoint
// and sorted independently, so the smaller is sorted by recursion and the
// larger by the loop; the result is the same in either order, and the
// depth stays logarithmic.
template <typename Element, typename MakePivot>
void QuickSort(Element* items, std::ptrdiff_t left, std::ptrdiff_t right,
               MakePivot make_pivot) {
  while (left < right) {
    std::ptrdiff_t i = left;
    std::ptrdiff_t j = right;
    const auto pivot = make_pivot(items[(left + right) / 2]);
    do {
      while (pivot.Before(items[i])) ++i;
      while (pivot.After(items[j])) --j;
      if (i <= j) {
        std::swap(items[i], items[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - left < right - i) {
      if (left < j) QuickSort(items, left, j, make_pivot);
      left = i;
    } else {
      if (i < right) QuickSort(items, i, right, make_pivot);
      right = j;
    }
  }
}

}  // namespace reclist
