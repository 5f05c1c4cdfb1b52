/*
 * Keeps clipboard text in memory behind a mutex, with read and write errors that a test can force.
 */
#include "platform/fake/fake_clipboard.h"

namespace platform {

base::Result<std::string> FakeClipboard::read_text() {
  std::lock_guard<std::mutex> l(mutex_);
  // When no text is held, the read gives the same error text as the real clipboard.
  if (!text_) return base::error(CLIPBOARD_NO_TEXT);
  return *text_;
}

base::Status FakeClipboard::write_text(const std::string& text) {
  std::lock_guard<std::mutex> l(mutex_);
  // A non-empty write_error_ fails the write and keeps the old text; set and text ignore it.
  if (!write_error_.empty()) return base::error(write_error_);
  text_ = text;
  return base::Status::success();
}

void FakeClipboard::set(std::optional<std::string> text) {
  std::lock_guard<std::mutex> l(mutex_);
  text_ = std::move(text);
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard<std::mutex> l(mutex_);
  return text_;
}

void FakeClipboard::fail_writes_with(std::string error) {
  std::lock_guard<std::mutex> l(mutex_);
  write_error_ = std::move(error);
}

}  // namespace platform
