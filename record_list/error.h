// The one error type of the program.
#pragma once

#include <stdexcept>

namespace reclist {

// Unwinds to the nearest handler, which shows a fixed message of its own
// instead of this text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace reclist
