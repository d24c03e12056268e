// The program's one straight flow: check the arguments, load the list, apply
// the command, save the list.
#pragma once

#include "platform/arguments.h"
#include "record_list/services.h"

namespace reclist {

// Runs one command. Every failure ends in a message box; the result, the
// process's exit status, is always 0.
[[nodiscard]] int RunCommand(const ArgumentList& arguments,
                             const Services& services);

// Runs the program on the real platform.
[[nodiscard]] int RunProgram(int argc, char** argv);

}  // namespace reclist
