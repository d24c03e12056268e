// What the list and the driver take from the platform, handed to them as one
// value: the program fills it with the real platform, the tests with fakes.
#pragma once

#include "platform/file_system.h"
#include "platform/locale_settings.h"
#include "platform/message_box.h"

namespace reclist {

struct Services {
  FileSystem* file_system = nullptr;
  MessageBox* message_box = nullptr;
  LocaleSettings locale;
  int current_year = 0;
};

}  // namespace reclist
