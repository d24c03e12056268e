#include "record_list/list_file.h"

#include <algorithm>
#include <iterator>

#include "platform/checked_size.h"

namespace reclist {

namespace {

// The opening quote of the first column and the closing quote of the last.
constexpr std::size_t kOuterQuotes = 2;
// Four columns, so three separators between them.
constexpr std::size_t kSeparatorsPerLine = 3;

// Where the user's time separator would not read back.
constexpr std::string_view kFallbackTimeSeparator = ":";

// The length of a line as PutLine writes it, without the line end.
std::size_t LineLength(const TRecord& record, const LocaleSettings& settings) {
  // The locale's separators are a few bytes; the texts may be of any size.
  const std::size_t fixed =
      kOuterQuotes + kSeparatorsPerLine * kColumnSeparator.size() +
      2 * DateTimeTextLength(WrittenTimeSeparator(settings));
  return AddSizes(AddSizes(record.LabelText.size(), record.KeyText.size()),
                  fixed);
}

char* PutText(std::string_view text, char* out) {
  for (const char c : text) *out++ = WrittenChar(c);
  return out;
}

char* PutSeparator(char* out) {
  return std::copy(kColumnSeparator.begin(), kColumnSeparator.end(), out);
}

// Writes the line of a record, without the line end, to exactly
// LineLength(record, settings) characters at out.
char* PutLine(const TRecord& record, const LocaleSettings& settings,
              char* out) {
  const std::string_view time_separator = WrittenTimeSeparator(settings);
  *out++ = kColumnQuote;
  out = PutText(record.LabelText, out);
  out = PutSeparator(out);
  out = PutText(record.KeyText, out);
  out = PutSeparator(out);
  out = PutDateTime(record.StartTime, time_separator, out);
  out = PutSeparator(out);
  out = PutDateTime(record.EndTime, time_separator, out);
  *out++ = kColumnQuote;
  return out;
}

std::optional<DateTimeValue> ReadColumnDate(std::string_view text,
                                            const LineDateSettings& dates) {
  // A text in the written form keeps its time whatever separator it was
  // written with: the user's separator may have changed since, or the file
  // may come from another machine.
  if (auto value = ReadWrittenDateTime(text)) return value;
  if (auto value = ReadDateTime(text, dates.written, dates.current_year)) {
    return value;
  }
  return ReadDateTime(text, dates.user, dates.current_year);
}

}  // namespace

std::string_view WrittenTimeSeparator(const LocaleSettings& user) {
  const std::string_view separator = user.time_separator;
  // A quote would end the column early; the line's ends and the end-of-file
  // mark would split the line or end the file.
  return IsPlainTimeSeparator(separator) &&
                 separator.find(kColumnQuote) == std::string_view::npos &&
                 IsStorableText(separator)
             ? separator
             : kFallbackTimeSeparator;
}

std::string ToLine(const TRecord& Record, const LocaleSettings& settings) {
  std::string line(LineLength(Record, settings), '\0');
  PutLine(Record, settings, line.data());
  return line;
}

std::size_t FileLineLength(const TRecord& record,
                           const LocaleSettings& settings) {
  return AddSizes(LineLength(record, settings), kLineEnd.size());
}

char* PutFileLine(const TRecord& record, const LocaleSettings& settings,
                  char* out) {
  out = PutLine(record, settings, out);
  return std::copy(kLineEnd.begin(), kLineEnd.end(), out);
}

bool IsStorableText(std::string_view text) {
  constexpr char kUnstorable[] = {kCarriageReturn, kLineFeed, kEndOfFileMark};
  return text.find_first_of(std::string_view(
             kUnstorable, std::size(kUnstorable))) == std::string_view::npos;
}

LineDateSettings::LineDateSettings(const LocaleSettings& user_settings,
                                   int year)
    : user(user_settings),
      written(WrittenFormSettings(user_settings)),
      current_year(year) {}

std::optional<LineColumns> ReadColumns(std::string_view line,
                                       const LineDateSettings& dates,
                                       std::string& texts) {
  if (line.empty() || line.front() != kColumnQuote) return std::nullopt;
  line.remove_prefix(1);
  // Whether a text taken held a double quote of its own.
  bool quoted = false;
  // Takes the text up to the next occurrence of end, and moves past it.
  auto take_until =
      [&line,
       &quoted](std::string_view end) -> std::optional<std::string_view> {
    // Finds end by its quote, which the separator and the closing quote
    // both start with.
    std::size_t at = 0;
    for (;;) {
      const char* quote =
          FindByte(line.data() + at, line.size() - at, kColumnQuote);
      if (quote == nullptr) return std::nullopt;
      at = static_cast<std::size_t>(quote - line.data());
      if (line.substr(at, end.size()) == end) break;
      quoted = true;
      ++at;
    }
    std::string_view column = line.substr(0, at);
    line.remove_prefix(at + end.size());
    return column;
  };
  auto label = take_until(kColumnSeparator);
  if (!label) return std::nullopt;
  auto key = take_until(kColumnSeparator);
  if (!key) return std::nullopt;
  const bool texts_quoted = quoted;
  const auto start_text = take_until(kColumnSeparator);
  if (!start_text) return std::nullopt;
  const auto start = ReadColumnDate(*start_text, dates);
  if (!start) return std::nullopt;
  const auto end_text = take_until(std::string_view(&kColumnQuote, 1));
  if (!end_text) return std::nullopt;
  const auto end = ReadColumnDate(*end_text, dates);
  if (!end) return std::nullopt;
  if (!IsListTime(*start) || !IsListTime(*end)) return std::nullopt;
  if (texts_quoted) {
    // Rare: most lines' texts are taken as they stand in the line.
    texts.resize(AddSizes(label->size(), key->size()));
    char* out =
        std::transform(label->begin(), label->end(), texts.data(), WrittenChar);
    std::transform(key->begin(), key->end(), out, WrittenChar);
    label = std::string_view(texts).substr(0, label->size());
    key = std::string_view(texts).substr(label->size());
  }
  return LineColumns{*label, *key, *start, *end};
}

std::optional<TRecord> ReadLine(std::string_view line,
                                const LineDateSettings& dates) {
  std::string texts;
  const auto columns = ReadColumns(line, dates, texts);
  if (!columns) return std::nullopt;
  TRecord record;
  record.StartTime = columns->start;
  record.EndTime = columns->end;
  record.KeyText = columns->key;
  record.LabelText = columns->label;
  return record;
}

std::optional<TRecord> AsStored(const TRecord& record,
                                const LineDateSettings& dates) {
  return ReadLine(ToLine(record, dates.user), dates);
}

}  // namespace reclist
