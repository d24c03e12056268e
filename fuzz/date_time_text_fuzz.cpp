// The date-time reader under settings taken from the input: whatever it
// accepts is a value that can be written, and writing, reading and writing
// again gives the same text.
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "platform/date_time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace reclist;
  FuzzInput input(data, size);
  LocaleSettings settings;
  settings.date_order = static_cast<DateOrder>(input.Byte() % 3);
  const int current_year = (input.Byte() << 8 | input.Byte()) % 10'000;
  settings.date_separator = input.Text(3);
  settings.time_separator = input.Text(3);
  settings.decimal_separator = input.Text(2);
  settings.am_marker = input.Text(6);
  settings.pm_marker = input.Text(6);
  const std::string text(input.Rest());

  const auto value = ReadDateTime(text, settings, current_year);
  if (!value) return 0;
  Check(std::isfinite(*value));
  const std::string written = WriteDateTime(*value, settings);
  Check(written.size() == 17 + 2 * settings.time_separator.size());
  // Every value read lies within years 1 to 9999, so it gets a real date.
  Check(written.compare(0, 10, "00.00.0000") != 0);

  // The list file's own form reads back to the same text.
  LocaleSettings file = WrittenFormSettings(LocaleSettings{});
  const std::string once = WriteDateTime(*value, file);
  const auto again = ReadDateTime(once, file, current_year);
  Check(again.has_value());
  Check(WriteDateTime(*again, file) == once);
  return 0;
}
