// The record, its identity and its order.
#pragma once

#include <string>
#include <string_view>

#include "order/identity.h"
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

// What identifies the record: its start, end and KeyText. The identity views
// KeyText, so it is valid while the record lives and its KeyText stays.
[[nodiscard]] inline Identity IdentityOf(const TRecord& record) {
  return Identity{record.StartTime, record.EndTime, record.KeyText};
}

inline bool TRecord::IsSame(const TRecord* Other) const {
  return Other != nullptr && IdentityOf(*Other) == IdentityOf(*this);
}

// The list's order of records, by their times.
[[nodiscard]] inline int CompareRecords(const TRecord& A, const TRecord& B) {
  return CompareTimes(A.StartTime, A.EndTime, B.StartTime, B.EndTime);
}

}  // namespace reclist
