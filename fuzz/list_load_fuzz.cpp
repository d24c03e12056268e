// A whole list file loaded from a buffer through the in-memory disk: a file
// that loads is saved sorted, without duplicates, in a form that loads again,
// and after one more round stays as it is; one that does not load shows the
// read message once. (Records
// that compare equal may change places on every load: the sort is not
// stable, and the order it gives them is the one the tool has always given.)
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"

namespace {

std::vector<std::string> SortedLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t end = content.find("\r\n", pos);
    reclist::Check(end != std::string::npos);
    lines.push_back(content.substr(pos, end - pos));
    pos = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Loads the list file and saves it again; returns whether it loaded whole.
bool LoadAndSave(const reclist::Services& services) {
  using namespace reclist;
  TRecordList list("list", services);
  if (list.LoadFromFile() != LoadResult::kComplete) return false;
  const auto& items = list.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      Check(!items[i]->IsSame(items[j]));
    }
    if (i > 0) Check(CompareRecords(*items[i - 1], *items[i]) <= 0);
  }
  list.SaveToFile();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace reclist;
  FakeFileSystem disk;
  FakeMessageBox box;
  Services services;
  services.file_system = &disk;
  services.message_box = &box;
  services.locale.date_order = DateOrder::kDayMonthYear;
  services.locale.date_separator = ".";
  services.locale.decimal_separator = ",";
  services.current_year = 2005;
  std::string& file = disk.files["list"];
  file.assign(reinterpret_cast<const char*>(data), size);

  if (!LoadAndSave(services)) {
    Check(box.texts.size() == 1);
    return 0;
  }
  // The first save drops milliseconds, so records that differed only in
  // them now have the same identity, and the second load keeps the first of
  // each. From then on the file stays as it is.
  const std::vector<std::string> first = SortedLines(file);
  Check(LoadAndSave(services));
  const std::vector<std::string> second = SortedLines(file);
  Check(
      std::includes(first.begin(), first.end(), second.begin(), second.end()));
  Check(LoadAndSave(services));
  Check(SortedLines(file) == second);
  Check(box.texts.empty());
  return 0;
}
