/*
 * Records each dialog title and answers the set choice synchronously. The answer is copied under
 * the lock and `done` runs only after the lock is released, so `done` may call answer_with or
 * titles without deadlocking.
 */
#include "platform/fake/fake_file_picker.h"

namespace platform {

void FakeFilePicker::pick_files(const std::string& title, std::function<void(PickedFiles)> done) {
  PickedFiles answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    titles_.push_back(title);
    answer = answer_;
  }
  done(std::move(answer));
}

void FakeFilePicker::answer_with(PickedFiles picked) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(picked);
}

std::vector<std::string> FakeFilePicker::titles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}

}  // namespace platform
