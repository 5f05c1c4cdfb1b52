/*
 * Reads and sets the default sink's volume and mute state with a PulseAudio client whose main loop
 * runs on the calling thread. Each public call builds its own Pulse, which owns a mainloop and a
 * context for that call only. One deadline covers connecting and every later operation, so the
 * whole call is bounded by the timeout. connect() must succeed before read_sink or any set
 * request. finish() then drives each asynchronous request, whose callback writes into a local
 * variable that is read only after finish returns.
 */
#include "platform/linux/volume_pulse.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <string>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* DEFAULT_SINK = "@DEFAULT_SINK@";

// One connection to the sound server, run by hand on the calling thread.
class Pulse {
 public:
  // The deadline is fixed here, so time spent connecting is taken from what the later operations
  // may use.
  explicit Pulse(std::chrono::milliseconds timeout) : deadline_(Clock::now() + timeout) {
    loop_ = pa_mainloop_new();
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Vantrel");
  }
  ~Pulse() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_mainloop_free(loop_);
  }
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

  base::Status connect() {
    if (!ctx_) return base::error("couldn't create a sound-server client");
    // NOAUTOSPAWN starts no server when none runs; a refused connect reports the context's own
    // error text.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return failure();
    // Connecting is asynchronous: the loop steps the mainloop until the context is READY, turns
    // failed or terminated, or the deadline passes.
    for (;;) {
      pa_context_state_t s = pa_context_get_state(ctx_);
      if (s == PA_CONTEXT_READY) return base::Status::success();
      if (!PA_CONTEXT_IS_GOOD(s)) return failure();
      if (!step()) return base::error("the sound server did not answer");
    }
  }

  // Runs the operation to its end; false on a time-out.
  bool finish(pa_operation* op) {
    if (!op) return false;
    // On a time-out the operation is cancelled, so its callback, which points at the caller's
    // local variable, does not run later; the reference is dropped in both cases.
    bool done = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      if (!step()) {
        pa_operation_cancel(op);
        done = false;
        break;
      }
    pa_operation_unref(op);
    return done;
  }

  base::Status failure() const {
    return base::error(ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "no sound server");
  }

  pa_context* ctx() { return ctx_; }

 private:
  // Runs one mainloop iteration, waiting no longer than the time left before the deadline, given
  // in microseconds. For example, 1500 ms left becomes a 1,500,000 µs wait; once the deadline has
  // passed, or the loop fails, it returns false.
  bool step() {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  Clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

struct SinkReading {
  bool found = false;
  pa_cvolume volume{};
  bool muted = false;
};

// Runs once for each matching sink and then once more with eol set; only a real entry fills the
// reading, so found stays false when no sink answered to the name.
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* r = static_cast<SinkReading*>(data);
  if (eol || !info) return;
  r->found = true;
  r->volume = info->volume;
  r->muted = info->mute != 0;
}

// Stores the server's success flag, nonzero on success, in the caller's int.
void on_success(pa_context*, int success, void* data) { *static_cast<int*>(data) = success; }

base::Result<SinkReading> read_sink(Pulse& pulse) {
  SinkReading r;
  if (!pulse.finish(pa_context_get_sink_info_by_name(pulse.ctx(), DEFAULT_SINK, on_sink, &r)))
    return base::error("the sound server did not answer");
  if (!r.found) return base::error("there is no output device");
  return r;
}

}  // namespace

base::Result<VolumeState> PulseVolume::get_master_volume() {
  Pulse pulse(timeout_);
  if (auto s = pulse.connect(); !s) return base::error(s.error());
  auto r = read_sink(pulse);
  if (!r) return base::error(r.error());
  // The loudest channel sets the percent, with PA_VOLUME_NORM as 100. A maximum of 1.5 × NORM
  // gives 150, which is kept, and anything above 255 is clamped to 255.
  double scalar = static_cast<double>(pa_cvolume_max(&r->volume)) / PA_VOLUME_NORM;
  double percent = std::round(scalar * 100);
  VolumeState v;
  v.percent = static_cast<std::uint8_t>(percent > 255 ? 255 : percent < 0 ? 0 : percent);
  v.muted = r->muted;
  return v;
}

base::Status PulseVolume::set_master_volume(std::optional<std::uint8_t> level,
                                            std::optional<bool> mute) {
  Pulse pulse(timeout_);
  if (auto s = pulse.connect(); !s) return s;
  if (level) {
    auto r = read_sink(pulse);
    if (!r) return base::error(r.error());
    // Levels above 100 become 100; 50 gives a target of lround(50 × NORM / 100), half the normal
    // volume.
    unsigned percent = *level > 100 ? 100 : *level;
    auto target = static_cast<pa_volume_t>(std::lround(percent * static_cast<double>(PA_VOLUME_NORM) / 100));
    // Starting from the sink's current volume keeps its channel count and balance.
    pa_cvolume cv = r->volume;
    // The loudest channel goes to the level and the others keep their share of it.
    if (pa_cvolume_valid(&cv)) pa_cvolume_scale(&cv, target);
    else pa_cvolume_set(&cv, 1, target);
    // ok stays 0 if the callback never ran; a zero after a completed operation is reported with
    // the context's error text.
    int ok = 0;
    if (!pulse.finish(pa_context_set_sink_volume_by_name(pulse.ctx(), DEFAULT_SINK, &cv, on_success, &ok)))
      return base::error("the sound server did not answer");
    if (!ok) return pulse.failure();
  }
  // Mute is set after the volume, and a failed volume step returns before mute is tried.
  if (mute) {
    int ok = 0;
    if (!pulse.finish(pa_context_set_sink_mute_by_name(pulse.ctx(), DEFAULT_SINK, *mute ? 1 : 0, on_success, &ok)))
      return base::error("the sound server did not answer");
    if (!ok) return pulse.failure();
  }
  return base::Status::success();
}

}  // namespace platform
