#include "record_list/UnitRecordList.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/checked_size.h"
#include "platform/large_memory.h"
#include "record_list/record_store.h"
#include "record_list/texts.h"

namespace reclist {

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
  const RecordStore::RecordsInOrder records = store_->InListOrder();
  const std::size_t count = records.Count();
  items_.clear();
  items_.reserve(count);
  for (std::size_t position = 0; position < count; ++position)
    items_.push_back(&records.At(position));
  return items_;
}

std::ptrdiff_t TRecordList::IndexOf(const TRecord& Record) {
  // No two held records are the same, so the first is the only one.
  return store_->IndexOf(IdentityOf(Record));
}

bool TRecordList::Add(std::unique_ptr<TRecord>& Record) {
  // The list's order needs times that compare: a time that is not finite
  // is refused like any other bad argument.
  if (!IsListTime(Record->StartTime) || !IsListTime(Record->EndTime))
    throw Error("time is not finite");
  if (!store_->Add(IdentityOf(*Record), Record->LabelText)) return false;
  Record.reset();
  return true;
}

void TRecordList::Delete(const TRecord& Record) {
  store_->Delete(IdentityOf(Record));
}

void TRecordList::Sort() { store_->Sort(); }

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
  std::string texts;
  bool complete = false;
  store_->AddEach([&](const auto& add) {
    complete = ForEachLine(content, scratch, [&](std::string_view line) {
      const std::optional<LineColumns> read = ReadColumns(line, dates, texts);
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
  store_->ReleaseScratch();
  const RecordStore::RecordsInOrder records = store_->InListOrder();
  const std::size_t count = records.Count();
  std::size_t size = 0;
  for (std::size_t position = 0; position < count; ++position) {
    size =
        AddSizes(size, FileLineLength(records.At(position), services_.locale));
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
  for (std::size_t position = 0; position < count; ++position) {
    out = PutFileLine(records.At(position), services_.locale, out);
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
