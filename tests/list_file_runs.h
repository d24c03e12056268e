// Whole runs through the list file, done the plain way and the list's way:
// load, at most one command ("ADD", "DEL" or any other word), save. Both
// read the lines the same way, so they differ only in how they hold, tell
// apart and order the records. The command's record is given as the driver
// gives it, as the file will hold it (AsStored).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "record_list/UnitRecordList.h"
#include "tests/reference_record_list.h"
#include "tests/test_helpers.h"

namespace reclist {

struct ListFileRun {
  bool complete = true;
  // The records in list order once loaded, as lines.
  std::vector<std::string> loaded;
  std::string saved;
};

// The plain steps: every line read is added, which sorts, and the list is
// sorted once more at the end.
inline ListFileRun RunPlain(const std::string& content, const std::string& word,
                            const TRecord& record) {
  reference::List plain;
  ListFileRun run;
  const LineDateSettings dates(GermanSettings(), 2005);
  std::string scratch;
  run.complete = ForEachLine(content, scratch, [&](std::string_view line) {
    const auto read = ReadLine(line, dates);
    if (read) plain.Add(*read);
    return read.has_value();
  });
  plain.Sort();
  for (const TRecord& r : plain.items)
    run.loaded.push_back(ToLine(r, GermanSettings()));
  if (word == "ADD") plain.Add(record);
  if (word == "DEL") plain.Delete(record);
  for (const TRecord& r : plain.items)
    run.saved += ToLine(r, GermanSettings()) + "\r\n";
  return run;
}

inline ListFileRun RunList(const std::string& content, const std::string& word,
                           const TRecord& record) {
  FakeFileSystem disk;
  disk.files["list"] = content;
  FakeMessageBox box;
  TRecordList list("list", Services{&disk, &box, GermanSettings(), 2005});
  ListFileRun run;
  run.complete = list.LoadFromFile() == LoadResult::kComplete;
  for (const TRecord* r : list.Items())
    run.loaded.push_back(ToLine(*r, GermanSettings()));
  auto owned = std::make_unique<TRecord>(record);
  if (word == "ADD") list.Add(owned);
  if (word == "DEL") list.Delete(record);
  list.SaveToFile();
  run.saved = disk.files["list"];
  return run;
}

}  // namespace reclist
