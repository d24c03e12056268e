// Every text the user can see, in one place. They are fixed and German:
// the calling application's users know them.
#pragma once

#include <string_view>

namespace reclist {

// The caption of every error message box.
inline constexpr std::string_view kErrorCaption = "Fehler";
// The one message of the outer handler, whatever went wrong.
inline constexpr std::string_view kInvalidParameters = "Ungültige Parameter";
// The read and write messages: the prefix, the list file's name, the suffix.
inline constexpr std::string_view kReadMessage =
    "Fehler beim Lesen der Datei \"";
inline constexpr std::string_view kWriteMessage =
    "Fehler beim Schreiben der Datei \"";
inline constexpr std::string_view kFileMessageEnd = "\".";

// The text of the error for a path without a file. It never reaches the
// user: the outer handler shows kInvalidParameters instead.
inline constexpr std::string_view kInvalidFile = "Datei ungültig";

}  // namespace reclist
