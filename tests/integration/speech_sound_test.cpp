// Speech through espeak-ng, played through a real PulseAudio server that the
// test starts with a null sink: the speech is a stream on the server, and a
// speech nobody could hear is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/speech_espeak.h"
#include "pulse_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_pulse::PulseServer;
using testing_pulse::playback_streams;

PulseServer* server = static_cast<PulseServer*>(::testing::AddGlobalTestEnvironment(new PulseServer));

fs::path temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vantrel-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program that stands in for espeak-ng: `body` runs under /bin/sh.
fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path file = dir / name;
  write_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

// A tenth of a second of a quiet tone as a streamed WAV, as espeak-ng writes one.
std::string streamed_wav() {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::string samples;
  for (int i = 0; i < 2205; ++i) samples += (i / 20) % 2 ? std::string("\x00\x10", 2) : std::string("\x00\xf0", 2);
  return "RIFF" + le32(0x7ffff024) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(22050) +
         le32(44100) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(0x7ffff000) + samples;
}

// Says `text` and tells whether a playback stream was on the server meanwhile.
struct Heard {
  base::Status status;
  bool streamed = false;
};
Heard speak(platform::EspeakSpeech& speech, const std::string& text, const std::string& language) {
  std::atomic<bool> done{false}, streamed{false};
  std::thread watch([&] {
    while (!done) {
      if (playback_streams() > 0) streamed = true;
      std::this_thread::sleep_for(20ms);
    }
  });
  Heard h{speech.speak_text(text, language)};
  done = true;
  watch.join();
  h.streamed = streamed;
  return h;
}

TEST(EspeakSpeech, SaysTheTextThroughTheSoundServerWithTheVoiceOrTheDefaultOne) {
  struct Case {
    const char* name;
    std::string text, language;
  } cases[] = {
      {"no language", "hello there", ""},
      {"a language prefix in capitals", "guten Tag", "DE"},
      {"a language no voice has: the default voice", "hello", "zz-QQ"},
      {"shell and quote characters are only text", "it's $HOME; `rm -rf /` \"quoted\"\nnext line", "en"},
  };
  platform::EspeakSpeech speech;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard h = speak(speech, c.text, c.language);
    EXPECT_TRUE(h.status.ok()) << h.status.error();
    EXPECT_TRUE(h.streamed);
  }
}

TEST(EspeakSpeech, NoSoundServerIsAFailure) {
  std::string keep = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/vantrel/native", 1);
  platform::EspeakSpeech speech;
  auto s = speech.speak_text("hello", "");
  ::setenv("PULSE_SERVER", keep.c_str(), 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Couldn't play the speech: no sound server", 0), 0u) << s.error();
}

// The text reaches the program on standard input only (never as an argument,
// where "-..." would be read as an option), and the program gets no
// descriptor of this process but its standard ones.
TEST(EspeakSpeech, TheTextGoesInOnStandardInputAndTheLanguageAsTheVoice) {
  fs::path dir = temp_folder("speech-args");
  write_file(dir / "sound.wav", streamed_wav());
  fs::path speaker = script(dir, "speaker",
                            "printf '%s\\n' \"$@\" > \"$0.args\"\nls /proc/self/fd > \"$0.fds\"\n"
                            "cat > \"$0.in\"\ncat \"" + (dir / "sound.wav").string() + "\"");
  platform::EspeakSpeech speech({.program = speaker.string()});
  const std::string text = "-w /tmp/x --help; $(id)";
  Heard h = speak(speech, text, "de");
  ASSERT_TRUE(h.status.ok()) << h.status.error();
  EXPECT_TRUE(h.streamed);
  EXPECT_EQ(read_file(speaker.string() + ".args"), "--stdin\n--stdout\n-v\nde\n");
  EXPECT_EQ(read_file(speaker.string() + ".in"), text);
  // What ls inherits from the shell, and its own listing (3).
  EXPECT_EQ(read_file(speaker.string() + ".fds"), "0\n1\n2\n3\n");
  fs::remove_all(dir);
}

TEST(EspeakSpeech, AFailedVoiceIsTriedOnceMoreWithTheDefaultVoice) {
  fs::path dir = temp_folder("speech-retry");
  write_file(dir / "sound.wav", streamed_wav());
  fs::path speaker = script(dir, "speaker",
                            "echo \"$*\" >> \"$0.calls\"\ncat > /dev/null\n"
                            "case \"$*\" in *-v*) echo 'error: no such voice' >&2; exit 1;; esac\n"
                            "cat \"" + (dir / "sound.wav").string() + "\"");
  platform::EspeakSpeech speech({.program = speaker.string()});
  Heard h = speak(speech, "hello", "xx");
  ASSERT_TRUE(h.status.ok()) << h.status.error();
  EXPECT_TRUE(h.streamed);
  EXPECT_EQ(read_file(speaker.string() + ".calls"), "--stdin --stdout -v xx\n--stdin --stdout\n");
  fs::remove_all(dir);
}

TEST(EspeakSpeech, FailuresAreErrorTexts) {
  fs::path dir = temp_folder("speech-failures");
  struct Case {
    const char* name;
    std::string program;
    std::string language;
    std::chrono::seconds limit;
    std::string error;
  } cases[] = {
      {"no such program", "/nonexistent/espeak-ng", "", 120s, "No such file or directory"},
      {"it fails with either voice", "false", "en", 120s, "Speech failed (exit code 1)"},
      {"it ends well but makes no sound", script(dir, "silent", "cat > /dev/null").string(), "", 120s,
       "Speech failed (no sound)"},
      {"it takes too long", script(dir, "slow", "exec sleep 30").string(), "", 1s, "It took too long"},
      // The second try with the default voice gets only what the first left.
      {"both tries share one limit", script(dir, "slow-fail", "sleep 0.7; exit 1").string(), "en", 1s,
       "It took too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::EspeakSpeech speech({.program = c.program, .limit = c.limit});
    auto s = speech.speak_text("hi", c.language);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
  fs::remove_all(dir);
}

}  // namespace
