#include "app/driver.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/date_time_text.h"
#include "record_list/UnitRecordList.h"
#include "record_list/error.h"
#include "record_list/list_file.h"
#include "record_list/record.h"
#include "record_list/texts.h"

namespace reclist {

namespace {

constexpr std::size_t kArgumentCount = 6;

// Only the letters a to z change.
std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

DateTimeValue ReadArgumentDate(const Argument& argument,
                               const Services& services) {
  const auto value =
      ReadDateTime(argument.as_text, services.locale, services.current_year);
  if (!value) throw Error("invalid date-time text");
  return *value;
}

// A label or key as the list file can hold it: every character in the code
// page, and nothing that would break the line.
const std::string& StorableText(const Argument& argument) {
  if (argument.text_fit != TextFit::kExact ||
      !IsStorableText(argument.as_text)) {
    throw Error("text cannot be stored");
  }
  return argument.as_text;
}

void Run(const ArgumentList& arguments, const Services& services) {
  if (arguments.size() != kArgumentCount) throw Error("wrong argument count");
  const std::string& file_name = arguments[0].as_path;
  const std::string& command = arguments[1].as_text;
  TRecord given;
  given.LabelText = StorableText(arguments[2]);
  given.KeyText = StorableText(arguments[3]);
  given.StartTime = ReadArgumentDate(arguments[4], services);
  given.EndTime = ReadArgumentDate(arguments[5], services);
  // The record is looked for, added and deleted as the file will hold it,
  // so that the same arguments always find the record they stored.
  std::optional<TRecord> stored =
      AsStored(given, LineDateSettings(services.locale, services.current_year));
  if (!stored) throw Error("record cannot be stored");

  TRecordList list(file_name, services);
  try {
    // A file that could not be read whole is left exactly as it is:
    // rewriting it from the records read so far would drop the rest.
    if (list.LoadFromFile() == LoadResult::kStopped) return;

    auto record = std::make_unique<TRecord>(std::move(*stored));

    const std::string word = ToUpperAscii(command);
    if (word == "ADD") {
      list.Add(record);
    } else if (word == "DEL") {
      list.Delete(*record);
    }
    list.SaveToFile();
  } catch (...) {
    // An error between the load and the replace leaves the lock held; the
    // outer handler's box must not keep the next run waiting for the user.
    services.file_system->ReleaseUpdateLock();
    throw;
  }
}

}  // namespace

int RunCommand(const ArgumentList& arguments, const Services& services) {
  try {
    Run(arguments, services);
  } catch (...) {
    // The one outer handler: whatever the cause, one fixed text.
    services.message_box->ShowError(kInvalidParameters);
  }
  return 0;
}

}  // namespace reclist
