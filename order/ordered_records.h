// What the order reads of the records it orders.
#pragma once

#include <cstdint>

#include "order/identity.h"

namespace reclist {

// The records by number, as far as the order needs them: their times place
// them, and their identity tells apart records with the same times. The
// order never sees a label, nor where or how the records are kept.
class OrderedRecords {
 public:
  // Start and end of record number id.
  [[nodiscard]] virtual RecordTimes TimesOf(std::uint32_t id) const = 0;
  // Start, end and key of record number id; the key stays valid while the
  // record does.
  [[nodiscard]] virtual Identity IdentityOf(std::uint32_t id) const = 0;

 protected:
  OrderedRecords() = default;
  OrderedRecords(const OrderedRecords&) = default;
  OrderedRecords& operator=(const OrderedRecords&) = default;
  ~OrderedRecords() = default;
};

}  // namespace reclist
