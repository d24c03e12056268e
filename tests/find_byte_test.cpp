// The eight-at-a-time byte search against the C library's, at every
// alignment and length around a word, with the byte absent, once and twice.
#include "platform/find_byte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace reclist {
namespace {

TEST(FindByteTest, FindsWhatMemchrFinds) {
  std::string text(64, 'a');
  // Bytes near the sought one, and the high bytes that the word trick must
  // not take for it.
  const char fillers[] = {'a', '\n' - 1, '\n' + 1, '\x80', '\xff', '\0'};
  for (const char filler : fillers) {
    for (std::size_t start = 0; start < 9; ++start) {
      for (std::size_t length = 0; start + length <= 40; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
          text.assign(64, filler);
          if (at < length) text[start + at] = '\n';
          if (at + 3 < length) text[start + at + 3] = '\n';
          const char* data = text.data() + start;
          EXPECT_EQ(FindByteEightAtATime(data, length, '\n'),
                    std::memchr(data, '\n', length))
              << "filler " << int{filler} << ", start " << start << ", length "
              << length << ", at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace reclist
