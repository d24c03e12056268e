// The record, the record list and the list file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time_text.h"
#include "platform/file_system.h"
#include "platform/find_byte.h"
#include "platform/locale_settings.h"
#include "platform/message_box.h"
#include "record_list/record.h"

namespace reclist {

// The one error type: it unwinds to the nearest handler, which shows a fixed
// message of its own instead of this text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One record as a line of the list file, without the line end.
[[nodiscard]] std::string ToLine(const TRecord& Record,
                                 const LocaleSettings& settings);

// Whether a text can be stored in the list file and read back as the same
// line: it must not hold a line end or the end-of-file mark.
[[nodiscard]] bool IsStorableText(std::string_view text);

// How the date-time texts of a list file's lines are read: in the form the
// list file is written in (day first, full stops), with whatever time
// separator it was written under, and when that fails, in the user's form.
// So the tool reads its own files under any locale, also under one whose
// dates are month first with full stops, where reading the user's form
// first would swap day and month on every rewrite, and under one whose
// time separator differs from the writer's, where the minutes would be lost.
struct LineDateSettings {
  LineDateSettings(const LocaleSettings& user, int current_year);
  LocaleSettings user;
  LocaleSettings written;
  int current_year;
};

// Reads one line of the list file (without its line end) into a record;
// nothing when the line is invalid.
[[nodiscard]] std::optional<TRecord> ReadLine(std::string_view line,
                                              const LineDateSettings& dates);

// Splits a list file's content into lines and hands each one, as it would be
// read, to visit; stops early when visit returns false. Returns whether every
// line was visited. scratch is reused for lines that must be rewritten.
template <typename Visit>
bool ForEachLine(std::string_view content, std::string& scratch, Visit visit);

// What a list needs from its platform.
struct Services {
  FileSystem* file_system = nullptr;
  MessageBox* message_box = nullptr;
  LocaleSettings locale;
  int current_year = 0;
};

enum class LoadResult {
  kComplete,
  kStopped,  // a line or the file could not be read; the read message was shown
};

struct RecordStore;

class TRecordList {
 public:
  // Binds a new, empty list to FileName. Throws Error(kInvalidFile) when
  // no file is there; a directory does not count.
  TRecordList(std::string FileName, Services services);
  virtual ~TRecordList();
  TRecordList(const TRecordList&) = delete;
  TRecordList& operator=(const TRecordList&) = delete;

  std::string FileName;

  // The held records in list order. Brings reorders that are still pending
  // up to date, so it is not const; the view stays valid until the list
  // changes or Items is asked again.
  [[nodiscard]] const std::vector<const TRecord*>& Items();

  // Position of the first held record that is the same as Record, or -1.
  [[nodiscard]] std::ptrdiff_t IndexOf(const TRecord& Record);
  // Stores Record unless the same one is held, then sorts. Returns whether it
  // was stored, and then the list owns it and Record is null; a refused
  // record stays with the caller. Throws Error, storing nothing, for a time
  // that is not finite.
  bool Add(std::unique_ptr<TRecord>& Record);
  // Removes the held record that is the same as Record, if any.
  void Delete(const TRecord& Record);
  void Sort();

  // Reads the list file and adds its records. A file that does not open shows
  // the read message and throws; a line that does not read shows the read
  // message and stops reading, keeping the records read so far. A file too
  // large for this process's memory shows the read message too, and leaves
  // the list empty.
  [[nodiscard]] LoadResult LoadFromFile();
  // Replaces the list file with the held records. A failure shows the write
  // message; one where nothing could be written at all also throws.
  void SaveToFile();

 private:
  [[nodiscard]] LoadResult LoadRecords();
  void ShowFileMessage(std::string_view prefix);

  Services services_;
  std::unique_ptr<RecordStore> store_;
  // The list file's text: as read by LoadFromFile, then as SaveToFile writes
  // it.
  std::string buffer_;
  std::vector<const TRecord*> items_;
};

// ---------------------------------------------------------------------------

template <typename Visit>
bool ForEachLine(std::string_view content, std::string& scratch, Visit visit) {
  // The end-of-file mark ends the last line and the file.
  if (const char* mark = FindByte(content.data(), content.size(), '\x1a'))
    content =
        content.substr(0, static_cast<std::size_t>(mark - content.data()));
  std::size_t pos = 0;
  while (pos < content.size()) {
    const char* line_end =
        FindByte(content.data() + pos, content.size() - pos, '\n');
    const std::size_t end =
        line_end == nullptr
            ? content.size()
            : static_cast<std::size_t>(line_end - content.data());
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    // Trim codes 0 to 32 at both ends; a CR before the LF goes with them.
    std::size_t first = 0;
    std::size_t last = line.size();
    while (first < last && static_cast<unsigned char>(line[first]) <= 32)
      ++first;
    while (last > first && static_cast<unsigned char>(line[last - 1]) <= 32)
      --last;
    line = line.substr(first, last - first);
    // A CR inside the line, not followed by LF, is dropped.
    if (line.find('\r') != std::string_view::npos) {
      scratch.clear();
      for (char c : line) {
        if (c != '\r') scratch.push_back(c);
      }
      line = scratch;
    }
    if (!visit(line)) return false;
  }
  return true;
}

}  // namespace reclist
