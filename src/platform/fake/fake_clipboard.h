#pragma once
// A clipboard in memory, with errors on demand.

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace platform {

class FakeClipboard : public Clipboard {
 public:
  base::Result<std::string> read_text() override;
  base::Status write_text(const std::string& text) override;

  // What the clipboard holds; none: no text (reads give CLIPBOARD_NO_TEXT).
  void set(std::optional<std::string> text);
  std::optional<std::string> text() const;
  // Every later write answers this error (empty: succeed again).
  void fail_writes_with(std::string error);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::string write_error_;
};

}  // namespace platform
