#pragma once
// Speech through espeak-ng: the text goes in on standard input, the language
// as the voice argument, never through a shell; the sound comes back as a WAV
// stream and is played through the sound server (PulseAudio), so a speech
// that could not be heard is a failure. A voice that fails is tried once more
// with the default voice; both tries and the playback share one time limit.

#include <chrono>
#include <string>

#include "platform/speech.h"

namespace platform {

struct EspeakOptions {
  std::string program = "espeak-ng";  // looked up on PATH
  std::chrono::seconds limit{120};
};

class EspeakSpeech : public Speech {
 public:
  explicit EspeakSpeech(EspeakOptions options = {}) : options_(std::move(options)) {}
  base::Status speak_text(const std::string& text, const std::string& language) override;

 private:
  EspeakOptions options_;
};

}  // namespace platform
