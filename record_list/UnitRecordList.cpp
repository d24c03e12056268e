#include "record_list/UnitRecordList.h"

#include <utility>

namespace reclist {

namespace {

constexpr std::string_view kColumnSeparator = "\",\"";
// The file name and "". follow these.
constexpr std::string_view kReadMessage = "Fehler beim Lesen der Datei \"";
constexpr std::string_view kWriteMessage = "Fehler beim Schreiben der Datei \"";

void AppendText(std::string_view text, std::string& out) {
  // A double quote would end the column early on reading; it is written as
  // an apostrophe, and never turned back.
  for (char c : text) out.push_back(c == '"' ? '\'' : c);
}

void AppendLine(const TRecord& record, const LocaleSettings& settings,
                std::string& out) {
  out.push_back('"');
  AppendText(record.LabelText, out);
  out.append(kColumnSeparator);
  AppendText(record.KeyText, out);
  out.append(kColumnSeparator);
  AppendDateTime(record.StartTime, settings, out);
  out.append(kColumnSeparator);
  AppendDateTime(record.EndTime, settings, out);
  out.push_back('"');
}

std::optional<DateTimeValue> ReadColumnDate(std::string_view text,
                                            const LineDateSettings& dates) {
  if (auto value = ReadDateTime(text, dates.user, dates.current_year)) {
    return value;
  }
  return ReadDateTime(text, dates.written, dates.current_year);
}

// Quicksort over [left, right]. Each pass partitions around the record in the
// middle, held fixed for the pass, comparing (record being placed, pivot).
// The two parts a pass leaves are disjoint and sorted independently, so the
// smaller is sorted by recursion and the larger by the loop; the result is
// the same in either order, and the depth stays logarithmic.
void QuickSort(std::vector<std::unique_ptr<TRecord>>& items,
               std::ptrdiff_t left, std::ptrdiff_t right) {
  while (left < right) {
    std::ptrdiff_t i = left;
    std::ptrdiff_t j = right;
    const TRecord* pivot = items[static_cast<std::size_t>((left + right) / 2)].get();
    do {
      while (CompareRecords(*items[static_cast<std::size_t>(i)], *pivot) < 0) ++i;
      while (CompareRecords(*items[static_cast<std::size_t>(j)], *pivot) > 0) --j;
      if (i <= j) {
        std::swap(items[static_cast<std::size_t>(i)],
                  items[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - left < right - i) {
      if (left < j) QuickSort(items, left, j);
      left = i;
    } else {
      if (i < right) QuickSort(items, i, right);
      right = j;
    }
  }
}

}  // namespace

bool TRecord::IsSame(const TRecord* Other) const {
  if (Other == nullptr) return false;
  if (Other->StartTime != StartTime) return false;
  if (Other->EndTime != EndTime) return false;
  return Other->KeyText == KeyText;
}

int CompareRecords(const TRecord& A, const TRecord& B) {
  double d = B.StartTime - A.StartTime;
  if (d == 0) d = B.EndTime - A.EndTime;
  if (d < 0) return -1;
  if (d > 0) return 1;
  return 0;
}

std::string ToLine(const TRecord& Record, const LocaleSettings& settings) {
  std::string line;
  AppendLine(Record, settings, line);
  return line;
}

bool IsStorableText(std::string_view text) {
  return text.find_first_of("\r\n\x1a") == std::string_view::npos;
}

LineDateSettings::LineDateSettings(const LocaleSettings& user_settings,
                                   int year)
    : user(user_settings), written(user_settings), current_year(year) {
  written.date_order = DateOrder::kDayMonthYear;
  written.date_separator.assign(1, '.');
}

std::optional<TRecord> ReadLine(std::string_view line,
                                const LineDateSettings& dates) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  // Takes the text up to the next occurrence of end, and moves past it.
  auto take_until = [&line](std::string_view end) -> std::optional<std::string_view> {
    std::size_t at = line.find(end);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view column = line.substr(0, at);
    line.remove_prefix(at + end.size());
    return column;
  };
  const auto label = take_until(kColumnSeparator);
  if (!label) return std::nullopt;
  const auto key = take_until(kColumnSeparator);
  if (!key) return std::nullopt;
  const auto start_text = take_until(kColumnSeparator);
  if (!start_text) return std::nullopt;
  const auto start = ReadColumnDate(*start_text, dates);
  if (!start) return std::nullopt;
  // Whatever follows the closing quote is ignored.
  const auto end_text = take_until("\"");
  if (!end_text) return std::nullopt;
  const auto end = ReadColumnDate(*end_text, dates);
  if (!end) return std::nullopt;
  TRecord record;
  record.StartTime = *start;
  record.EndTime = *end;
  record.KeyText = *key;
  record.LabelText = *label;
  return record;
}

TRecordList::TRecordList(std::string FileName, Services services)
    : FileName(std::move(FileName)), services_(std::move(services)) {
  if (services_.file_system->Kind(this->FileName) != PathKind::kFile) {
    throw Error("Datei ungültig");
  }
}

TRecordList::~TRecordList() = default;

std::ptrdiff_t TRecordList::IndexOf(const TRecord& Record) const {
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (Items[i]->IsSame(&Record)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool TRecordList::Add(std::unique_ptr<TRecord>& Record) {
  if (IndexOf(*Record) >= 0) return false;
  Items.push_back(std::move(Record));
  Sort();
  return true;
}

void TRecordList::Delete(const TRecord& Record) {
  const std::ptrdiff_t i = IndexOf(Record);
  if (i >= 0) Items.erase(Items.begin() + i);
}

void TRecordList::Sort() {
  if (Items.empty()) return;
  QuickSort(Items, 0, static_cast<std::ptrdiff_t>(Items.size()) - 1);
}

void TRecordList::ShowFileMessage(std::string_view prefix) {
  std::string text(prefix);
  text.append(FileName);
  text.append("\".");
  services_.message_box->ShowError(text);
}

LoadResult TRecordList::LoadFromFile() {
  std::string content;
  switch (services_.file_system->ReadForUpdate(FileName, content)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kOpenFailed:
      ShowFileMessage(kReadMessage);
      throw Error("file not open");
    case ReadStatus::kReadFailed:
      ShowFileMessage(kReadMessage);
      Sort();
      return LoadResult::kStopped;
  }
  const LineDateSettings dates(services_.locale, services_.current_year);
  std::string scratch;
  const bool complete = ForEachLine(content, scratch, [&](std::string_view line) {
    std::optional<TRecord> read = ReadLine(line, dates);
    if (!read) return false;
    auto record = std::make_unique<TRecord>(std::move(*read));
    Add(record);
    return true;
  });
  if (!complete) ShowFileMessage(kReadMessage);
  Sort();
  return complete ? LoadResult::kComplete : LoadResult::kStopped;
}

void TRecordList::SaveToFile() {
  std::string content;
  for (const auto& record : Items) {
    AppendLine(*record, services_.locale, content);
    content.append("\r\n");
  }
  switch (services_.file_system->ReplaceFile(FileName, content)) {
    case WriteStatus::kOk:
      return;
    case WriteStatus::kCreateFailed:
      ShowFileMessage(kWriteMessage);
      throw Error("file not open");
    case WriteStatus::kWriteFailed:
      ShowFileMessage(kWriteMessage);
      return;
  }
}

}  // namespace reclist
