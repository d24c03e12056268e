// The record list: the records of one list file, in the list's order,
// loaded from the file and saved to it. The line format is list_file.h's,
// which this unit hands on to its users.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record_list/error.h"
#include "record_list/list_file.h"
#include "record_list/record.h"
#include "record_list/services.h"

namespace reclist {

enum class LoadResult {
  kComplete,
  kStopped,  // a line or the file could not be read; the read message was shown
};

class RecordStore;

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

  // Records are held with their texts as the list file holds them: its
  // lines are read so (ReadColumns), and a record handed to the calls below
  // must be so too (AsStored), as two that would be written alike are one.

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

}  // namespace reclist
