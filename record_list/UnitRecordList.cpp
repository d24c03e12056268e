#include "record_list/UnitRecordList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/checked_size.h"
#include "platform/large_memory.h"
#include "record_list/record_store.h"
#include "record_list/texts.h"

namespace reclist {

namespace {

constexpr std::string_view kColumnSeparator = "\",\"";

// The length of a line as PutLine writes it, without the line end.
std::size_t LineLength(const TRecord& record, const LocaleSettings& settings) {
  // The locale's separators are a few bytes; the texts may be of any size.
  const std::size_t fixed =
      2 + 3 * kColumnSeparator.size() + 2 * DateTimeTextLength(settings);
  return AddSizes(AddSizes(record.LabelText.size(), record.KeyText.size()),
                  fixed);
}

char* PutText(std::string_view text, char* out) {
  // A double quote would end the column early on reading; it is written as
  // an apostrophe, and never turned back.
  for (const char c : text) *out++ = c == '"' ? '\'' : c;
  return out;
}

// Writes the line of a record, without the line end, to exactly
// LineLength(record, settings) characters at out.
char* PutLine(const TRecord& record, const LocaleSettings& settings,
              char* out) {
  *out++ = '"';
  out = PutText(record.LabelText, out);
  out = std::copy(kColumnSeparator.begin(), kColumnSeparator.end(), out);
  out = PutText(record.KeyText, out);
  out = std::copy(kColumnSeparator.begin(), kColumnSeparator.end(), out);
  out = PutDateTime(record.StartTime, settings, out);
  out = std::copy(kColumnSeparator.begin(), kColumnSeparator.end(), out);
  out = PutDateTime(record.EndTime, settings, out);
  *out++ = '"';
  return out;
}

// Times the list can order: not a number and the infinities are not.
bool IsListTime(DateTimeValue time) { return std::isfinite(time); }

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

// The four columns of a list file line, still as the line's own text.
struct LineColumns {
  std::string_view label;
  std::string_view key;
  DateTimeValue start;
  DateTimeValue end;
};

std::optional<LineColumns> ReadColumns(std::string_view line,
                                       const LineDateSettings& dates) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  // Takes the text up to the next occurrence of end, and moves past it.
  auto take_until =
      [&line](std::string_view end) -> std::optional<std::string_view> {
    // Finds end by its double quote, which both ends start with.
    std::size_t at = 0;
    for (;;) {
      const char* quote = FindByte(line.data() + at, line.size() - at, '"');
      if (quote == nullptr) return std::nullopt;
      at = static_cast<std::size_t>(quote - line.data());
      if (line.substr(at, end.size()) == end) break;
      ++at;
    }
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
  if (!IsListTime(*start) || !IsListTime(*end)) return std::nullopt;
  return LineColumns{*label, *key, *start, *end};
}

}  // namespace

std::string ToLine(const TRecord& Record, const LocaleSettings& settings) {
  std::string line(LineLength(Record, settings), '\0');
  PutLine(Record, settings, line.data());
  return line;
}

bool IsStorableText(std::string_view text) {
  return text.find_first_of("\r\n\x1a") == std::string_view::npos;
}

LineDateSettings::LineDateSettings(const LocaleSettings& user_settings,
                                   int year)
    : user(user_settings),
      written(WrittenFormSettings(user_settings)),
      current_year(year) {}

std::optional<TRecord> ReadLine(std::string_view line,
                                const LineDateSettings& dates) {
  const auto columns = ReadColumns(line, dates);
  if (!columns) return std::nullopt;
  TRecord record;
  record.StartTime = columns->start;
  record.EndTime = columns->end;
  record.KeyText = columns->key;
  record.LabelText = columns->label;
  return record;
}

TRecordList::TRecordList(std::string FileName, Services services)
    : FileName(std::move(FileName)),
      services_(std::move(services)),
      store_(std::make_unique<RecordStore>()) {
  if (services_.file_system->Kind(this->FileName) != PathKind::kFile) {
    throw Error(std::string(kInvalidFile));
  }
}

TRecordList::~TRecordList() = default;

const std::vector<const TRecord*>& TRecordList::Items() {
  const auto& ids = store_->order.Ids();
  items_.clear();
  items_.reserve(ids.size());
  for (const std::uint32_t id : ids) items_.push_back(&store_->pool[id]);
  return items_;
}

std::ptrdiff_t TRecordList::IndexOf(const TRecord& Record) {
  // No two held records are the same, so the first is the only one.
  return store_->order.PositionOf(Identity::Of(Record));
}

bool TRecordList::Add(std::unique_ptr<TRecord>& Record) {
  // The list's order needs times that compare: a time that is not finite
  // is refused like any other bad argument.
  if (!IsListTime(Record->StartTime) || !IsListTime(Record->EndTime))
    throw Error("time is not finite");
  if (!store_->Add(Identity::Of(*Record), Record->LabelText)) return false;
  Record.reset();
  return true;
}

void TRecordList::Delete(const TRecord& Record) {
  const std::optional<std::uint32_t> id =
      store_->order.Erase(Identity::Of(Record));
  // The list no longer holds it; its texts are given back now.
  if (id) store_->pool[*id] = TRecord{};
}

void TRecordList::Sort() { store_->order.Sort(); }

void TRecordList::ShowFileMessage(std::string_view prefix) {
  std::string text(prefix);
  text.append(FileName);
  text.append(kFileMessageEnd);
  services_.message_box->ShowError(text);
}

LoadResult TRecordList::LoadFromFile() {
  try {
    return LoadRecords();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Too large for this process's memory: the run ends without saving, like
  // for a line that does not read. What was read is given back first, so
  // that the message box has memory to show.
  store_.reset();
  std::string().swap(buffer_);
  store_ = std::make_unique<RecordStore>();
  services_.file_system->ReleaseUpdateLock();
  ShowFileMessage(kReadMessage);
  return LoadResult::kStopped;
}

LoadResult TRecordList::LoadRecords() {
  // The file is read into the buffer that SaveToFile writes into later: for
  // a large list, filling fresh memory costs more than parsing the records.
  std::string& content = buffer_;
  switch (services_.file_system->ReadForUpdate(FileName, content)) {
    case ReadStatus::kOk:
      break;
    case ReadStatus::kOpenFailed:
      ShowFileMessage(kReadMessage);
      throw Error("file not open");
    case ReadStatus::kReadFailed:
      // The run ends without saving. The lock is given up already, so the
      // next run need not wait for the user to close the box.
      ShowFileMessage(kReadMessage);
      Sort();
      return LoadResult::kStopped;
  }
  // The records' room grows as lines are read: a count of line ends taken
  // before any line is read would let a file of empty lines ask for any
  // amount of memory.
  const LineDateSettings dates(services_.locale, services_.current_year);
  std::string scratch;
  bool complete = false;
  store_->AddEach([&](const auto& add) {
    complete = ForEachLine(content, scratch, [&](std::string_view line) {
      const std::optional<LineColumns> read = ReadColumns(line, dates);
      if (!read) return false;
      add(Identity{read->start, read->end, read->key}, read->label);
      return true;
    });
  });
  if (!complete) {
    services_.file_system->ReleaseUpdateLock();
    ShowFileMessage(kReadMessage);
  }
  Sort();
  return complete ? LoadResult::kComplete : LoadResult::kStopped;
}

void TRecordList::SaveToFile() {
  store_->order.ReleaseScratch();
  const auto& ids = store_->order.Ids();
  constexpr std::string_view kLineEnd = "\r\n";
  std::size_t size = 0;
  for (const std::uint32_t id : ids) {
    size =
        AddSizes(size, AddSizes(LineLength(store_->pool[id], services_.locale),
                                kLineEnd.size()));
  }
  // The whole file in one block, written in one go; the loaded file's
  // buffer serves when it is large enough.
  std::string& content = buffer_;
  if (content.capacity() < size) {
    std::string().swap(content);
    ReserveLarge(content, size);
  }
  content.resize(size);
  char* out = content.data();
  for (const std::uint32_t id : ids) {
    out = PutLine(store_->pool[id], services_.locale, out);
    out = std::copy(kLineEnd.begin(), kLineEnd.end(), out);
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
