// The Windows command-line splitter: no argument is empty or holds a double
// quote or a code 0, and the narrow and the wide splitter agree.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace reclist;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto items = SplitCommandLine(line);
  Check(!items.empty());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Check(i == 0 || !items[i].empty());
    Check(items[i].find('"') == std::string::npos);
    Check(items[i].find('\0') == std::string::npos);
  }

  // Each byte widened to the UTF-16 unit of the same value.
  std::u16string wide;
  for (unsigned char c : line) wide.push_back(c);
  const auto wide_items = SplitCommandLine(std::u16string_view(wide));
  Check(wide_items.size() == items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::u16string widened;
    for (unsigned char c : items[i]) widened.push_back(c);
    Check(wide_items[i] == widened);
  }
  return 0;
}
