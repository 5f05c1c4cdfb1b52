/*
 * Keeps one ring state for the whole process. A flag and a generation counter sit under
 * g_ring_mutex along with a count of stops, and the platform sound player sits behind a second
 * mutex. start_ring_tone raises the generation, arms a time-out that calls stop_ring_if_current
 * with that generation, and plays the tone only when going from silent to ringing. Every stop goes
 * through end_ring, which raises the generation, clears the flag and stops the sound. The
 * installed callback runs on each change between silent and ringing.
 */
#include "send/ring.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "notify/notify.h"
#include "send/ring_tone.h"
#include "send/send_app.h"

namespace sending {
namespace {

// RINGING and the count of stops, read and changed together.
std::mutex g_ring_mutex;
bool RINGING = false;
// Raised by every end_ring. play_ring_sound compares it with the value seen at the start, so it
// can skip a sound whose ring was already stopped.
std::uint64_t g_stops = 0;

std::atomic<std::uint64_t> RING_GENERATION{0};

std::once_flag g_callback_once;
std::atomic<bool> g_callback_installed{false};

// Held for a whole start or stop of the sound, so the two never cross.
std::mutex g_sound_mutex;

std::mutex g_timer_mutex;
RingTimer g_timer;

RingTimer test_timer() {
  std::lock_guard<std::mutex> l(g_timer_mutex);
  // The timer is copied out so it runs without g_timer_mutex held.
  return g_timer;
}

// False, with a line on standard error, when no thread could be started for it.
bool run_after(std::chrono::seconds delay, std::function<void()> fn) {
  try {
    if (RingTimer timer = test_timer()) {
      timer(delay, std::move(fn));
    } else {
      std::thread([delay, fn = std::move(fn)] {
        std::this_thread::sleep_for(delay);
        fn();
      }).detach();
    }
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "ring: couldn't arm the time-out: %s\n", e.what());
    return false;
  }
}

void run_callback() {
  if (g_callback_installed.load()) on_ring_stopped();
}

// Starts the sound unless a stop came after the start that asked for it.
void play_ring_sound(std::uint64_t stops_at_start) {
  const SendApp* cell = send_app();
  if (!cell || !cell->app.platform) return;
  auto player = cell->app.platform->sound;
  auto folders = cell->app.platform->folders;
  if (!player || !folders) return;
  auto folder = folders->private_dir();
  if (!folder) {
    std::fprintf(stderr, "ring: no sound plays: %s\n", folder.error().c_str());
    return;
  }
  auto path = write_ring_tone(*folder);
  if (!path) {
    std::fprintf(stderr, "ring: no sound plays: %s\n", path.error().c_str());
    return;
  }
  // Taking the sound lock before checking g_stops avoids a race with end_ring, which raises
  // g_stops first and then waits for this lock in stop_sound. Either this check sees the new count
  // and plays nothing, or the stop comes after play_looped and ends the sound.
  std::lock_guard<std::mutex> l(g_sound_mutex);
  {
    std::lock_guard<std::mutex> r(g_ring_mutex);
    if (g_stops != stops_at_start) return;
  }
  player->play_looped(*path, [](const std::string& why) {
    std::fprintf(stderr, "ring: no sound plays: %s\n", why.c_str());
  });
}

void stop_sound() {
  const SendApp* cell = send_app();
  if (!cell || !cell->app.platform || !cell->app.platform->sound) return;
  std::lock_guard<std::mutex> l(g_sound_mutex);
  cell->app.platform->sound->stop();
}

// Ends the ring; with `only`, only while that ring is still the current one.
// The check and the end are one step, so no ring started meanwhile is ended.
bool end_ring(std::optional<std::uint64_t> only) {
  bool was_ringing;
  {
    std::lock_guard<std::mutex> l(g_ring_mutex);
    if (only && RING_GENERATION.load() != *only) return false;
    // A stop raises the generation even when silent, so a pending time-out from an earlier start
    // no longer matches. For example, a start gives 5, a stop makes it 6, and the time-out
    // carrying 5 then changes nothing.
    ++RING_GENERATION;
    was_ringing = RINGING;
    RINGING = false;
    ++g_stops;
  }
  stop_sound();
  if (was_ringing) run_callback();
  return was_ringing;
}

}  // namespace

base::Result<std::filesystem::path> write_ring_tone(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / RING_FILE_NAME;
  const std::string bytes = ring_wav_bytes();
  auto existing = base::read_file(path);
  // The file is rewritten only when it is missing, unreadable or differs from the tone.
  if (existing && *existing == bytes) return path;
  if (auto written = base::write_file_atomic(path, bytes); !written)
    return base::error(written.error());
  return path;
}

std::uint64_t start_ring_tone() {
  std::uint64_t generation;
  bool was_ringing;
  std::uint64_t stops;
  {
    std::lock_guard<std::mutex> l(g_ring_mutex);
    generation = ++RING_GENERATION;
    was_ringing = RINGING;
    RINGING = true;
    stops = g_stops;
  }
  if (!run_after(RING_TIMEOUT, [generation] { stop_ring_if_current(generation); })) {
    // A ring without its time-out would ring until someone stops it.
    end_ring(generation);
    return 0;
  }
  // A start while already ringing only re-arms the time-out under the new generation. The sound
  // keeps playing and the callback does not run.
  if (was_ringing) return generation;
  run_callback();
  play_ring_sound(stops);
  return generation;
}

std::uint64_t start_ringing(const std::string& from) {
  const std::uint64_t generation = start_ring_tone();
  // Shows no toast and raises no window when the ring could not start.
  if (generation == 0) return 0;
  notify::Toast toast;
  toast.tag = RING_TOAST_TAG;
  toast.title = "Ringing";
  toast.body = from + " is ringing this computer.";
  notify::ToastCommand stop;
  stop.kind = notify::ToastCommand::Kind::StopRinging;
  toast.buttons.push_back(notify::command_button("Stop", stop));
  toast.click = stop;
  toast.priority = 5;
  notify::show_toast(std::move(toast));
  reveal_main_window();
  return generation;
}

bool stop_ring() { return end_ring(std::nullopt); }

bool is_ringing() {
  std::lock_guard<std::mutex> l(g_ring_mutex);
  return RINGING;
}

bool stop_ring_if_current(std::uint64_t generation) { return end_ring(generation); }

void stop_ring_after(std::uint64_t seconds) {
  const auto delay = std::chrono::seconds(seconds);
  // With a test timer this returns at once; otherwise it blocks the calling thread for the whole
  // delay.
  if (RingTimer timer = test_timer()) return timer(delay, [] { stop_ring(); });
  std::this_thread::sleep_for(delay);
  stop_ring();
}

void install_ring_stop_callback() {
  std::call_once(g_callback_once, [] { g_callback_installed.store(true); });
}

void on_ring_stopped() {
  // The callback also runs on a start, and the toast is kept in that case.
  if (!is_ringing()) notify::dismiss_toast(RING_TOAST_TAG);
  const SendApp* cell = send_app();
  if (cell && cell->app.refresh_tray_menu) cell->app.refresh_tray_menu();
}

void set_ring_timer(RingTimer timer) {
  std::lock_guard<std::mutex> l(g_timer_mutex);
  g_timer = std::move(timer);
}

}  // namespace sending
