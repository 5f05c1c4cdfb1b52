#pragma once
// A file picker that answers at once with what the test set.

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_picker.h"

namespace platform {

class FakeFilePicker : public FilePicker {
 public:
  // Answers `done` on the calling thread with the set answer.
  void pick_files(const std::string& title, std::function<void(PickedFiles)> done) override;

  // The next answers (none: cancelled, the default).
  void answer_with(PickedFiles picked);
  // The titles of the dialogs opened so far.
  std::vector<std::string> titles() const;

 private:
  mutable std::mutex mutex_;
  PickedFiles answer_;
  std::vector<std::string> titles_;
};

}  // namespace platform
