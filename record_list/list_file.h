// The list file's line format: how a record is written as a line, how the
// file's content splits into lines, and how a line reads back. Every rule of
// the format stands here or in list_file.cpp, for the reader and the writer
// alike; the list only loads and saves whole files through it.
//
// A line holds four columns, each in double quotes, with commas between:
//   "label","key","start","end"
// The start and end are date-time texts in the written form
// (platform/date_time_text.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time_text.h"
#include "platform/find_byte.h"
#include "platform/locale_settings.h"
#include "record_list/record.h"

namespace reclist {

// Opens the first column and closes the last.
inline constexpr char kColumnQuote = '"';
// Stands between two columns. It starts with the quote that closes a column,
// which is what the reader looks for.
inline constexpr std::string_view kColumnSeparator = "\",\"";
static_assert(kColumnSeparator.front() == kColumnQuote);
// A double quote in a text would end its column early on reading; it is
// written as this instead, and never turned back.
inline constexpr char kQuoteWrittenAs = '\'';

// A character of a label or key as the list file holds it. Texts are held
// in this form from the moment they are read, so that two records whose
// lines would be written alike are one record, whichever was read first.
[[nodiscard]] constexpr char WrittenChar(char c) {
  return c == kColumnQuote ? kQuoteWrittenAs : c;
}

// Every line is written with this end.
inline constexpr std::string_view kLineEnd = "\r\n";
// Reading splits the content at each line feed; a carriage return anywhere
// in a line is dropped.
inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// Ends the last line and the file; nothing after it is read.
inline constexpr char kEndOfFileMark = '\x1a';
// Codes from 0 up to this one are trimmed from both ends of a line read.
inline constexpr unsigned char kLastTrimmedCode = 32;

// The time separator the dates of a list file are written with: the
// user's, where the written form reads back with it as the same time (not
// empty, not beginning with a digit or a blank, and holding no double
// quote, line end or end-of-file mark); otherwise ':'. Reading still takes
// the user's own.
[[nodiscard]] std::string_view WrittenTimeSeparator(const LocaleSettings& user);

// One record as a line of the list file, without the line end.
[[nodiscard]] std::string ToLine(const TRecord& Record,
                                 const LocaleSettings& settings);

// The length of a record's line with its line end: what PutFileLine writes.
// Throws std::bad_alloc when it does not fit in a size.
[[nodiscard]] std::size_t FileLineLength(const TRecord& record,
                                         const LocaleSettings& settings);

// Writes a record's line and its line end to exactly
// FileLineLength(record, settings) characters at out; returns their end.
char* PutFileLine(const TRecord& record, const LocaleSettings& settings,
                  char* out);

// Whether a text can be stored in the list file and read back as the same
// line: it must not hold a line end or the end-of-file mark.
[[nodiscard]] bool IsStorableText(std::string_view text);

// Times a line can hold and the list can order: not a number and the
// infinities would compare equal to every time.
[[nodiscard]] inline bool IsListTime(DateTimeValue time) {
  return std::isfinite(time);
}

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

// The four columns of a list file line: the texts as the list file holds
// them once the line is written again (each character its WrittenChar), the
// times read.
struct LineColumns {
  std::string_view label;
  std::string_view key;
  DateTimeValue start;
  DateTimeValue end;
};

// Reads one line of the list file (without its line end) into its columns;
// nothing when the line is invalid. Whatever follows the closing quote is
// ignored. The texts view the line, or texts where a double quote in them
// had to be written as an apostrophe; they are valid until either changes.
[[nodiscard]] std::optional<LineColumns> ReadColumns(
    std::string_view line, const LineDateSettings& dates, std::string& texts);

// Reads one line of the list file (without its line end) into a record, its
// texts as ReadColumns gives them; nothing when the line is invalid.
[[nodiscard]] std::optional<TRecord> ReadLine(std::string_view line,
                                              const LineDateSettings& dates);

// The record as the list file holds it once its line is written and read
// back: a double quote in a text becomes an apostrophe, and a time keeps
// only its whole seconds. So a record given on the command line is looked
// for, added and deleted as the file will hold it. Nothing when its line
// would not read back. The texts must be storable (IsStorableText).
[[nodiscard]] std::optional<TRecord> AsStored(const TRecord& record,
                                              const LineDateSettings& dates);

// Splits a list file's content into lines and hands each one, as it would be
// read, to visit; stops early when visit returns false. Returns whether every
// line was visited. scratch is reused for lines that must be rewritten.
template <typename Visit>
bool ForEachLine(std::string_view content, std::string& scratch, Visit visit);

// ---------------------------------------------------------------------------

template <typename Visit>
bool ForEachLine(std::string_view content, std::string& scratch, Visit visit) {
  if (const char* mark =
          FindByte(content.data(), content.size(), kEndOfFileMark)) {
    content =
        content.substr(0, static_cast<std::size_t>(mark - content.data()));
  }
  auto trimmed = [](char c) {
    return static_cast<unsigned char>(c) <= kLastTrimmedCode;
  };
  std::size_t pos = 0;
  while (pos < content.size()) {
    const char* line_end =
        FindByte(content.data() + pos, content.size() - pos, kLineFeed);
    const std::size_t end =
        line_end == nullptr
            ? content.size()
            : static_cast<std::size_t>(line_end - content.data());
    std::string_view line = content.substr(pos, end - pos);
    pos = end + 1;
    // A carriage return before the line feed is trimmed with the rest.
    std::size_t first = 0;
    std::size_t last = line.size();
    while (first < last && trimmed(line[first])) ++first;
    while (last > first && trimmed(line[last - 1])) --last;
    line = line.substr(first, last - first);
    if (line.find(kCarriageReturn) != std::string_view::npos) {
      scratch.clear();
      for (char c : line) {
        if (c != kCarriageReturn) scratch.push_back(c);
      }
      line = scratch;
    }
    if (!visit(line)) return false;
  }
  return true;
}

}  // namespace reclist
