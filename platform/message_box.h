// The error message box: a modal box with the caption "Fehler", the error
// icon, the given text and one OK button. Showing it returns only once the
// user has closed it.
#pragma once

#include <memory>
#include <string_view>

namespace reclist {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // text is UTF-8.
  virtual void ShowError(std::string_view text) = 0;
};

inline constexpr std::string_view kMessageBoxCaption = "Fehler";

}  // namespace reclist

namespace reclist {

// The real message box of the platform the program is built for.
[[nodiscard]] std::unique_ptr<MessageBox> MakeSystemMessageBox();

}  // namespace reclist
