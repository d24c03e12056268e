/*
 * Wires the real platform into Services and runs one command with it, returning RunCommand's
 * result, which is always 0.
 */
#include "app/driver.h"
#include "platform/arguments.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/locale_settings.h"
#include "platform/message_box.h"
#include "record_list/services.h"
#include "record_list/texts.h"

namespace reclist {

int RunProgram(int argc, char** argv) {
  StartApplication();
  const auto file_system = MakeSystemFileSystem();
  const auto message_box = MakeSystemMessageBox(kErrorCaption);
  Services services;
  // Services holds plain pointers; the objects behind them are owned here and outlive RunCommand.
  services.file_system = file_system.get();
  services.message_box = message_box.get();
  services.locale = ReadUserLocaleSettings();
  services.current_year = CurrentYear();
  return RunCommand(ProgramArguments(argc, argv), services);
}

}  // namespace reclist
