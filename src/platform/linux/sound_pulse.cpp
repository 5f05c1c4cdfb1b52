/*
 * Parses 16-bit PCM WAV bytes and plays them through a PulseAudio threaded main loop. A Playback
 * owns the loop, context and stream. start_playback creates and connects the context,
 * on_context_state opens the stream once the context is ready, and on_write then feeds pcm.bytes
 * from position. Looped sounds wrap to the start; non-looped ones drain. fail and on_drained share
 * `reported`, so the owner hears at most one outcome. play_looped keeps one Playback in current_
 * under mutex_, while play_once runs one on its own stack and waits for its outcome.
 */
#include "platform/linux/sound_pulse.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstring>
#include <optional>

#include "base/atomic_file.h"

namespace platform {
namespace {

constexpr std::size_t WAV_SIZE_LIMIT = 64 * 1024 * 1024;
// At 44100 Hz stereo, 200 ms is 44100 × 4 × 0.2 = 35280 bytes of target buffer.
constexpr pa_usec_t TARGET_LATENCY_US = 200 * 1000;

// The caller checks bounds; bytes 01 00 00 00 give 1.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

base::Result<Pcm> parse_wav(std::string_view b, bool streamed) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return base::error("not a WAV file");
  Pcm pcm;
  bool have_format = false;
  std::size_t at = 12;
  // Each chunk is an 8-byte header (id, little-endian length) and a body; chunks other than "fmt "
  // and "data" are skipped.
  while (at + 8 <= b.size()) {
    std::string_view id = b.substr(at, 4);
    std::uint64_t size = le32(b, at + 4);
    std::size_t body = at + 8;
    // A stream's writer cannot know its length: its data runs to the end.
    if (streamed && id == "data" && size > b.size() - body) size = b.size() - body;
    // The remaining length is compared instead of adding body + size, so a large size can't
    // overflow the sum.
    if (size > b.size() - body) return base::error("a WAV chunk runs past the end of the file");
    if (id == "fmt ") {
      if (size < 16) return base::error("a WAV format chunk is too short");
      // The format tag at the body's start and bits per sample at offset 14 must both match.
      if (le16(b, body) != 1 || le16(b, body + 14) != 16)
        return base::error("only 16-bit PCM WAV files are played");
      pcm.channels = le16(b, body + 2);
      pcm.rate = le32(b, body + 4);
      // One or two channels keep the uint8_t cast in open_stream and the 2 × channels frame size
      // below exact.
      if (pcm.channels < 1 || pcm.channels > 2 || pcm.rate < 1000 || pcm.rate > 192000)
        return base::error("unsupported WAV channels or rate");
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return base::error("WAV data before its format");
      // A partial trailing frame is dropped: 10 bytes of stereo, with a frame of 4, keep 8.
      std::size_t frame = 2u * pcm.channels;
      pcm.bytes.assign(b.substr(body, size - size % frame));
      if (pcm.bytes.empty()) return base::error("the WAV file holds no sound");
      // Parsing ends at the first data chunk that follows a format; later chunks are never read.
      return pcm;
    }
    // Odd-sized bodies are padded to even length, so a size of 7 moves on by 8.
    at = body + size + (size & 1);
  }
  return base::error("the WAV file holds no sound");
}

struct PulseSoundPlayer::Playback {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Pcm pcm;
  std::size_t position = 0;
  bool looped = true;
  const char* name = "Ring";
  bool stopped = false;  // under the loop's lock
  // Set once the owner has been told an outcome, failure or end of play.
  bool reported = false;
  FailureHandler on_failure;
  std::function<void()> on_played;  // played once to the end (not looped)

  // Callbacks are detached and the stream and context are disconnected under the loop's lock, so
  // no callback can run against this object afterwards.
  ~Playback() {
    if (loop) {
      pa_threaded_mainloop_lock(loop);
      stopped = true;
      if (stream) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
      }
      if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
      }
      pa_threaded_mainloop_unlock(loop);
      // The loop is stopped only after the unlock, since stopping the threaded loop must not
      // happen while its lock is held.
      pa_threaded_mainloop_stop(loop);
    }
    if (stream) pa_stream_unref(stream);
    if (context) pa_context_unref(context);
    if (loop) pa_threaded_mainloop_free(loop);
  }

  // Loop thread, lock held.
  void fail(const std::string& why) {
    // A stopped playback stays quiet, and only the first failure is reported.
    if (stopped || reported) return;
    reported = true;
    if (on_failure) on_failure(why);
  }

  std::string context_error() const { return pa_strerror(pa_context_errno(context)); }

  // The server asks for `wanted` bytes. With 10000 wanted and 4000 left in a looped 6000-byte
  // sound, 4000 are written, position wraps to 0, then 6000 more.
  static void on_write(pa_stream* s, size_t wanted, void* self) {
    auto* p = static_cast<Playback*>(self);
    if (p->stopped) return;
    const std::string& bytes = p->pcm.bytes;
    while (wanted > 0) {
      std::size_t chunk = std::min(wanted, bytes.size() - p->position);
      // Returning through fail stops writing; a later FAILED stream state is silenced by
      // `reported`.
      if (pa_stream_write(s, bytes.data() + p->position, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return p->fail(p->context_error());
      p->position += chunk;
      wanted -= chunk;
      if (p->position < bytes.size()) continue;
      // A non-looped play stops at its end and drains instead of filling the rest of `wanted`.
      if (!p->looped) return p->drain(s);
      p->position = 0;
    }
  }

  // Everything is written: the server says when it has been played.
  void drain(pa_stream* s) {
    // The write callback is removed first, so no further request writes after the end.
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_operation* o = pa_stream_drain(s, on_drained, this);
    if (!o) return fail(context_error());
    pa_operation_unref(o);
  }

  static void on_drained(pa_stream*, int success, void* self) {
    auto* p = static_cast<Playback*>(self);
    if (!success) return p->fail(p->context_error());
    // Shares `reported` with fail, so a play ends with one outcome only.
    if (!p->stopped && !p->reported && p->on_played) {
      p->reported = true;
      p->on_played();
    }
  }

  static void on_stream_state(pa_stream* s, void* self) {
    auto* p = static_cast<Playback*>(self);
    // Only the FAILED state is reported; other stream states say nothing here.
    if (pa_stream_get_state(s) == PA_STREAM_FAILED) p->fail(p->context_error());
  }

  static void on_context_state(pa_context* c, void* self) {
    auto* p = static_cast<Playback*>(self);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        // open_stream ignores the call once a stream exists or after stop.
        p->open_stream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        p->fail("no sound server: " + p->context_error());
        break;
      default:
        break;
    }
  }

  void open_stream() {
    if (stopped || stream) return;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = pcm.rate;
    spec.channels = static_cast<std::uint8_t>(pcm.channels);
    // The name is "Ring" unless play_once sets another.
    stream = pa_stream_new(context, name, &spec, nullptr);
    if (!stream) return fail(context_error());
    pa_stream_set_state_callback(stream, on_stream_state, this);
    pa_stream_set_write_callback(stream, on_write, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // -1: the server's choice
    // Only tlength is set; with PA_STREAM_ADJUST_LATENCY the server sizes its buffers toward that
    // overall latency.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_US, &spec));
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
      fail(context_error());
  }
};

PulseSoundPlayer::PulseSoundPlayer() = default;

// Destroying the player ends any sound through stop.
PulseSoundPlayer::~PulseSoundPlayer() { stop(); }

namespace {

// Starts playing `p` on a loop thread of its own; false (with the reason
// given to its failure handler) when the client cannot start.
bool start_playback(PulseSoundPlayer::Playback& p) {
  // Failures before the loop runs reach the handler directly on the calling thread, and
  // start_playback returns false.
  auto report = [&](const std::string& why) {
    if (p.on_failure) p.on_failure(why);
    return false;
  };
  p.loop = pa_threaded_mainloop_new();
  if (!p.loop) return report("couldn't start the sound client");
  p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), "Vantrel");
  if (!p.context) return report("couldn't start the sound client");
  // The callback is set before connecting so that no context state change is missed.
  pa_context_set_state_callback(p.context, PulseSoundPlayer::Playback::on_context_state, &p);
  if (pa_threaded_mainloop_start(p.loop) < 0) return report("couldn't start the sound client");
  // The loop thread is already running, so connecting takes its lock.
  pa_threaded_mainloop_lock(p.loop);
  // A failed connect is reported through fail, yet true is returned; the handler has heard the
  // failure and the Playback is kept.
  if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    p.fail("no sound server: " + p.context_error());
  pa_threaded_mainloop_unlock(p.loop);
  return true;
}

}  // namespace

void PulseSoundPlayer::play_looped(const std::filesystem::path& wav, FailureHandler on_failure) {
  std::lock_guard<std::mutex> l(mutex_);
  // Any earlier sound is torn down first, so only one plays at a time.
  current_.reset();
  auto report = [&](const std::string& why) {
    if (on_failure) on_failure(why);
  };
  auto bytes = base::read_file(wav);
  // Errors before playback reach on_failure on the caller's thread while mutex_ is held.
  if (!bytes) return report(bytes.error());
  if (bytes->size() > WAV_SIZE_LIMIT) return report("the sound file is too large");
  auto pcm = parse_wav(*bytes);
  if (!pcm) return report(pcm.error());

  auto p = std::make_unique<Playback>();
  p->pcm = std::move(*pcm);
  p->on_failure = std::move(on_failure);
  // On a false start the Playback is destroyed here, freeing whatever loop and context were made.
  if (start_playback(*p)) current_ = std::move(p);
}

base::Status play_once(Pcm pcm, const char* name, std::chrono::steady_clock::time_point deadline) {
  // Set once from the loop thread; the Playback below ends before it.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<base::Status> status;
    void set(base::Status s) {
      std::lock_guard<std::mutex> l(mutex);
      // Only the first outcome is kept.
      if (!status) status = std::move(s);
      changed.notify_all();
    }
  } outcome;
  if (pcm.bytes.empty()) return base::error("the WAV file holds no sound");
  {
    PulseSoundPlayer::Playback p;
    p.pcm = std::move(pcm);
    p.looped = false;
    p.name = name;
    p.on_failure = [&](const std::string& why) { outcome.set(base::error(why)); };
    p.on_played = [&] { outcome.set(base::Status::success()); };
    // The wait ends on an outcome or at the deadline; leaving the block destroys p, which detaches
    // its callbacks under the loop lock before outcome is read.
    if (start_playback(p)) {
      std::unique_lock<std::mutex> l(outcome.mutex);
      outcome.changed.wait_until(l, deadline, [&] { return outcome.status.has_value(); });
    }
  }
  std::lock_guard<std::mutex> l(outcome.mutex);
  return outcome.status ? *outcome.status : base::error("It took too long");
}

void PulseSoundPlayer::stop() {
  std::unique_ptr<Playback> ending;
  std::lock_guard<std::mutex> l(mutex_);
  // The Playback is taken from current_ and destroyed while mutex_ is held, so a play_looped can't
  // start until its teardown ends.
  ending = std::move(current_);
  ending.reset();
}

}  // namespace platform
