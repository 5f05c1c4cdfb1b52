/*
 * Keeps one playing flag. A play records the file, then either starts playing or, when a failure
 * is set, reports it to the play's handler; stop clears the flag and counts the call.
 */
#include "platform/fake/fake_sound.h"

namespace platform {

void FakeSoundPlayer::play_looped(const std::filesystem::path& wav, FailureHandler on_failure) {
  std::optional<std::string> fail;
  {
    std::lock_guard<std::mutex> l(mutex_);
    plays_.push_back(wav);
    fail = fail_;
    // A failed play leaves playing false even if an earlier play was still on.
    playing_ = !fail;
  }
  // The failure handler runs on the calling thread after the lock is released.
  if (fail && on_failure) on_failure(*fail);
}

void FakeSoundPlayer::stop() {
  std::lock_guard<std::mutex> l(mutex_);
  playing_ = false;
  ++stops_;
}

void FakeSoundPlayer::fail_plays(std::optional<std::string> why) {
  std::lock_guard<std::mutex> l(mutex_);
  fail_ = std::move(why);
}

bool FakeSoundPlayer::playing() const {
  std::lock_guard<std::mutex> l(mutex_);
  return playing_;
}

std::vector<std::filesystem::path> FakeSoundPlayer::plays() const {
  std::lock_guard<std::mutex> l(mutex_);
  return plays_;
}

int FakeSoundPlayer::stops() const {
  std::lock_guard<std::mutex> l(mutex_);
  return stops_;
}

}  // namespace platform
