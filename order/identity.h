// What the order knows of a record: its times, which place it, and its
// identity, which tells apart records with the same times.
#pragma once

#include <string_view>

namespace reclist {

// When a record is: what places it in the list. Times are date-time values
// as the list keeps them (a double, DateTimeValue in platform/): the order
// only compares them.
struct RecordTimes {
  double start;
  double end;
};

// What identifies a record, also of one that is not made yet: start, end
// and key. The label plays no part. The list makes its records' identities;
// the order only compares them.
struct Identity {
  double start;
  double end;
  std::string_view key;

  [[nodiscard]] RecordTimes Times() const { return {start, end}; }
  // Times compared exactly, the key character for character.
  [[nodiscard]] friend bool operator==(const Identity&,
                                       const Identity&) = default;
};

// The list's order on the times alone: below 0 puts A before B. Latest start
// first; among equal starts, latest end first; equal times compare equal.
[[nodiscard]] inline int CompareTimes(double a_start, double a_end,
                                      double b_start, double b_end) {
  double d = b_start - a_start;
  if (d == 0) d = b_end - a_end;
  if (d < 0) return -1;
  if (d > 0) return 1;
  return 0;
}

[[nodiscard]] inline int CompareTimes(const RecordTimes& a,
                                      const RecordTimes& b) {
  return CompareTimes(a.start, a.end, b.start, b.end);
}

}  // namespace reclist
