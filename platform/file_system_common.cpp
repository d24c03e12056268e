#include "platform/file_system_common.h"

#include <exception>

#include "platform/large_memory.h"

namespace reclist {

bool ReserveForListFile(std::string& contents, std::uint64_t size) {
  const std::uint64_t room = size + size / 32 + 4096;
  if (room < size || room >= contents.max_size()) return false;
  try {
    ReserveLarge(contents, static_cast<std::size_t>(room));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace reclist
