#pragma once
// A sound player for tests: records what it was asked to play and whether it
// plays now; can be told to fail every play.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace platform {

class FakeSoundPlayer : public SoundPlayer {
 public:
  void play_looped(const std::filesystem::path& wav, FailureHandler on_failure) override;
  void stop() override;

  // Every later play fails with this reason (none: plays succeed again).
  void fail_plays(std::optional<std::string> why);

  bool playing() const;
  std::vector<std::filesystem::path> plays() const;
  int stops() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> fail_;
  bool playing_ = false;
  std::vector<std::filesystem::path> plays_;
  int stops_ = 0;
};

}  // namespace platform
