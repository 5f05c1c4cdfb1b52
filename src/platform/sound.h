#pragma once
// Sound: one sound file played over and over until stopped.

#include <filesystem>
#include <functional>
#include <string>

namespace platform {

class SoundPlayer {
 public:
  using FailureHandler = std::function<void(const std::string& why)>;

  virtual ~SoundPlayer() = default;
  // Starts playing the WAV file (16-bit PCM) in a loop, in place of whatever
  // this player plays now; returns at once. When no sound can be played (no
  // sound server, an unreadable file) `on_failure` runs once, on any thread,
  // with the reason. Callable from any thread.
  virtual void play_looped(const std::filesystem::path& wav, FailureHandler on_failure) = 0;
  // Stops the sound: once it returns, nothing of the earlier play is heard any
  // more, also when the player had not yet sent its first block. Nothing when
  // silent. Callable from any thread.
  virtual void stop() = 0;
};

}  // namespace platform
