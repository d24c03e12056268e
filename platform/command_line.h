// Splitting a Windows command line into the program name and its arguments.
//
// Characters with codes 1 to 32 separate arguments. A double quote opens a
// stretch that runs to the next double quote, or to the end of the line, in
// which those characters belong to the argument; the quotes themselves are
// dropped, and quoted and unquoted stretches that touch form one argument. A
// pair of double quotes where an argument would begin is skipped like a
// blank. Backslashes have no special meaning. So no argument is empty, and
// none holds a double quote. Code 0 ends the line.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace reclist {

// Returns the program name's item (possibly empty) followed by the arguments.
template <typename Char>
[[nodiscard]] std::vector<std::basic_string<Char>> SplitCommandLine(
    std::basic_string_view<Char> line) {
  constexpr auto kQuote = static_cast<std::make_unsigned_t<Char>>('"');
  std::size_t pos = 0;
  using Code = std::make_unsigned_t<Char>;
  // The code at i, as an unsigned number; 0 past the end.
  auto at = [&line](std::size_t i) -> Code {
    return i < line.size() ? static_cast<Code>(line[i]) : Code{0};
  };
  auto is_blank = [](Code c) { return c != 0 && c <= Code{' '}; };
  // Reads one item from pos; an empty result means the line is used up.
  auto next_item = [&]() {
    for (;;) {
      while (is_blank(at(pos))) ++pos;
      if (at(pos) == kQuote && at(pos + 1) == kQuote) {
        pos += 2;
      } else {
        break;
      }
    }
    std::basic_string<Char> item;
    while (at(pos) > Code{' '}) {
      if (at(pos) == kQuote) {
        ++pos;
        while (at(pos) != 0 && at(pos) != kQuote) item.push_back(line[pos++]);
        if (at(pos) != 0) ++pos;
      } else {
        item.push_back(line[pos++]);
      }
    }
    return item;
  };
  std::vector<std::basic_string<Char>> items;
  items.push_back(next_item());
  for (;;) {
    std::basic_string<Char> item = next_item();
    if (item.empty()) break;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace reclist
