#include "platform/file_system_common.h"

#include <exception>
#include <optional>

#include "platform/checked_size.h"
#include "platform/large_memory.h"

namespace reclist {

bool ReserveForListFile(std::string& contents, std::uint64_t size) {
  const std::optional<std::size_t> length = CheckedSize(size);
  if (!length) return false;
  const std::optional<std::size_t> room =
      CheckedAdd(*length, *length / 32 + 4096);
  // Below max_size, so that the reader may add a byte to see the end.
  if (!room || *room >= contents.max_size()) return false;
  try {
    ReserveLarge(contents, *room);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace reclist
