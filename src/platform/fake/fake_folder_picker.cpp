/*
 * Hands out queued answers first in, first out, and records every title asked for; an empty queue
 * answers a cancel.
 */
#include "platform/fake/fake_folder_picker.h"

namespace platform {

FakeFolderPicker::Answer FakeFolderPicker::pick_folder(const std::string& title) {
  std::lock_guard<std::mutex> l(mutex_);
  titles_.push_back(title);
  // An empty optional is a success that callers read as cancelled, not an error.
  if (answers_.empty()) return std::optional<std::filesystem::path>();
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void FakeFolderPicker::enqueue(Answer answer) {
  std::lock_guard<std::mutex> l(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> FakeFolderPicker::titles() const {
  std::lock_guard<std::mutex> l(mutex_);
  return titles_;
}

}  // namespace platform
