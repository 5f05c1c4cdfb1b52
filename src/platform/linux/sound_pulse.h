#pragma once
// Looped playback through the PulseAudio client library (PipeWire serves it
// too). Each play runs on a threaded main loop of its own; stop() takes the
// stream down under that loop's lock, so no block is written after it.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/sound.h"

namespace platform {

// 16-bit PCM samples of a WAV file, with their rate and channel count.
struct Pcm {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::string bytes;  // little-endian signed 16-bit frames
};

// Reads the RIFF/WAVE bytes of a 16-bit PCM file (mono or stereo). A
// `streamed` file (written to a pipe) may give its data a length that runs
// past its end.
base::Result<Pcm> parse_wav(std::string_view bytes, bool streamed = false);

// Plays the samples once through the sound server and returns when the
// server has played them to the end; an error text when no server takes
// them, the stream fails, or `deadline` passes first ("It took too long").
// `name` names the stream on the server. Blocks.
base::Status play_once(Pcm pcm, const char* name, std::chrono::steady_clock::time_point deadline);

class PulseSoundPlayer : public SoundPlayer {
 public:
  PulseSoundPlayer();
  ~PulseSoundPlayer() override;
  void play_looped(const std::filesystem::path& wav, FailureHandler on_failure) override;
  void stop() override;

  struct Playback;

 private:
  std::mutex mutex_;  // guards current_; held for a whole start or stop
  std::unique_ptr<Playback> current_;
};

}  // namespace platform
