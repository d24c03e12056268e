// The clock: the program only needs the current year, to complete dates
// written without a year and to place two-digit years.
#pragma once

namespace reclist {

[[nodiscard]] int CurrentYear();

}  // namespace reclist
