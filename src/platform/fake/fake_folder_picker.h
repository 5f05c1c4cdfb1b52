#pragma once
// A folder chooser for tests: answers what the test queued, counting calls.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_picker.h"

namespace platform {

class FakeFolderPicker : public FolderPicker {
 public:
  using Answer = base::Result<std::optional<std::filesystem::path>>;

  // Answers queued answers in order; cancelled when none is left.
  Answer pick_folder(const std::string& title) override;

  void enqueue(Answer answer);
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<std::string> titles_;
};

}  // namespace platform
