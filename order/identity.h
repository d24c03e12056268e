// What the order knows of a record: its times, which place it, and its
// identity, which tells apart records with the same times.
#pragma once

#include <string_view>

namespace reclist {

class TRecord;

// When a record is: what places it in the list. Times are date-time values
// as the list keeps them (a double, DateTimeValue in platform/): the order
// only compares them.
struct RecordTimes {
  double start;
  double end;
};

// What identifies a record, also of one that is not made yet: start, end
// and key. The label plays no part. The list's record (record_list/record.h)
// makes and matches identities of its own; the order compares them.
struct Identity {
  double start;
  double end;
  std::string_view key;

  [[nodiscard]] static Identity Of(const TRecord& record);
  [[nodiscard]] RecordTimes Times() const { return {start, end}; }
  // Whether the record has this identity.
  [[nodiscard]] bool Matches(const TRecord& record) const;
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
