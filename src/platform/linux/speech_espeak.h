#pragma once
// Speech through espeak-ng: the text goes in on standard input, the language
// as the voice argument; never through a shell. A language that names no
// installed voice is said with the default voice.

#include <chrono>
#include <string>
#include <vector>

#include "platform/speech.h"

namespace platform {

struct EspeakOptions {
  std::string program = "espeak-ng";  // looked up on PATH
  std::vector<std::string> extra_args;  // for example {"-w", "out.wav"}
  std::chrono::seconds limit{120};
};

class EspeakSpeech : public Speech {
 public:
  explicit EspeakSpeech(EspeakOptions options = {}) : options_(std::move(options)) {}
  base::Status speak_text(const std::string& text, const std::string& language) override;

 private:
  // The exit code, or an error text.
  base::Result<int> run(const std::string& text, const std::string& language);
  EspeakOptions options_;
};

}  // namespace platform
