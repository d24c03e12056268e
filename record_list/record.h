// The record, its identity and its order.
#pragma once

#include <string>
#include <string_view>

#include "platform/date_time_text.h"

namespace reclist {

// A stretch of time with two texts. Texts are bytes in the list file's code
// page. KeyText is part of the identity; LabelText is only carried along.
class TRecord {
 public:
  DateTimeValue StartTime = 0;
  DateTimeValue EndTime = 0;
  std::string KeyText;
  std::string LabelText;

  // The identity test: same start, same end (compared exactly) and the same
  // KeyText, case-sensitive. An absent record is never the same.
  [[nodiscard]] bool IsSame(const TRecord* Other) const;
};

// What identifies a record, also of one that is not made yet: start, end
// and key. LabelText plays no part.
struct Identity {
  DateTimeValue start;
  DateTimeValue end;
  std::string_view key;

  [[nodiscard]] static Identity Of(const TRecord& record) {
    return Identity{record.StartTime, record.EndTime, record.KeyText};
  }
  // Whether the record has this identity: times compared exactly, the key
  // character for character.
  [[nodiscard]] bool Matches(const TRecord& record) const {
    return record.StartTime == start && record.EndTime == end &&
           record.KeyText == key;
  }
};

inline bool TRecord::IsSame(const TRecord* Other) const {
  return Other != nullptr && Identity::Of(*Other).Matches(*this);
}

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

// The list's order of records, by their times.
[[nodiscard]] inline int CompareRecords(const TRecord& A, const TRecord& B) {
  return CompareTimes(A.StartTime, A.EndTime, B.StartTime, B.EndTime);
}

}  // namespace reclist
