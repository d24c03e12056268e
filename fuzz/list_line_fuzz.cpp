// Splitting a list file into lines and reading each: lines come out trimmed
// and free of line ends, and every line that reads is written back as a line
// that reads to the same texts and is written the same again.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "record_list/UnitRecordList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace reclist;
  FuzzInput input(data, size);
  LocaleSettings user;  // month first with "/", as in the C locale
  switch (input.Byte() % 3) {
    case 0:
      user.date_order = DateOrder::kDayMonthYear;
      user.date_separator = ".";
      user.decimal_separator = ",";
      break;
    case 1:
      break;
    case 2:
      user.date_order = DateOrder::kYearMonthDay;
      user.date_separator = "-";
      break;
  }
  const LineDateSettings dates(user, 1900 + input.Byte() * 2);
  std::string scratch;
  (void)ForEachLine(input.Rest(), scratch, [&](std::string_view line) {
    Check(line.find_first_of("\r\n\x1a") == std::string_view::npos);
    Check(line.empty() || (static_cast<unsigned char>(line.front()) > 32 &&
                           static_cast<unsigned char>(line.back()) > 32));
    const auto record = ReadLine(line, dates);
    if (!record) return true;
    const std::string written = ToLine(*record, user);
    const auto reread = ReadLine(written, dates);
    Check(reread.has_value());
    // Texts are read as they are written, so a record is its written line.
    Check(reread->KeyText == record->KeyText);
    Check(reread->LabelText == record->LabelText);
    Check(ToLine(*reread, user) == written);
    return true;
  });
  return 0;
}
