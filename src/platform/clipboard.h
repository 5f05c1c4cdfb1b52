#pragma once
// The desktop's clipboard, as text.

#include <string>

#include "base/result.h"

namespace platform {

// The error texts of the clipboard, word for word.
inline constexpr const char* CLIPBOARD_NO_TEXT =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
inline constexpr const char* CLIPBOARD_HELD =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* CLIPBOARD_NOT_CONVERTED =
    "The image or the text that was about the be transferred to/from the clipboard could not be "
    "converted to the appropriate format.";
// Followed by the system's description.
inline constexpr const char* CLIPBOARD_UNKNOWN_ERROR =
    "Unknown error while interacting with the clipboard: ";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The text on the clipboard now, or one of the error texts above. Callable from any thread.
  virtual base::Result<std::string> read_text() = 0;
  // Puts the text on the clipboard as plain text, replacing what was there. Callable from any thread.
  virtual base::Status write_text(const std::string& text) = 0;
};

}  // namespace platform
