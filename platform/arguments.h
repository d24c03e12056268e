// The program's arguments, the program name left out.
#pragma once

#include <string>
#include <vector>

namespace reclist {

// Each argument in the two forms the program uses: as a file name (UTF-8 on
// Windows, the bytes as given on POSIX), and as text in the list file's code
// page (the ANSI code page on Windows, the bytes as given on POSIX).
struct Argument {
  std::string as_path;
  std::string as_text;
};

using ArgumentList = std::vector<Argument>;

// argc and argv as main received them; Windows reads its own command line.
[[nodiscard]] ArgumentList ProgramArguments(int argc, char** argv);

// Prepares the process once at start: locale and the like.
void StartApplication();

}  // namespace reclist
