// The program's arguments, the program name left out.
#pragma once

#include <string>
#include <vector>

namespace reclist {

// Whether an argument's text is the argument itself, or the code page
// lacked some of its characters and holds its default character for them.
enum class TextFit { kExact, kReplaced };

// Each argument in the two forms the program uses: as a file name (UTF-8 on
// Windows, the bytes as given on POSIX), and as text in the list file's code
// page (the ANSI code page on Windows, the bytes as given on POSIX).
struct Argument {
  std::string as_path;
  std::string as_text;
  TextFit text_fit = TextFit::kExact;
};

using ArgumentList = std::vector<Argument>;

// argc and argv as main received them; Windows reads its own command line.
[[nodiscard]] ArgumentList ProgramArguments(int argc, char** argv);

// Prepares the process once at start: locale and the like.
void StartApplication();

}  // namespace reclist
