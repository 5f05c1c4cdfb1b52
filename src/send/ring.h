#pragma once
// Ringing this computer. One ring state for the process:
//   RINGING, true from a start until the next stop_ring;
//   RING_GENERATION, raised by every start and every stop, so that a time-out
//   ends the ring only when nothing happened since its own start;
//   RING_STOP_CALLBACK, run on every change between silent and ringing.
// Every start arms a time-out thread that stops the ring RING_TIMEOUT after
// the latest start. The tone plays through the platform's sound player until
// stop_ring; a stop that comes before the player's first block leaves nothing
// playing. Without a sound player or server the ring is silent and one line
// on standard error says why.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace sending {

inline constexpr std::chrono::seconds RING_TIMEOUT{120};
inline constexpr const char* RING_TOAST_TAG = "vantrel-ring";
inline constexpr const char* RING_FILE_NAME = "vantrel-ring.wav";

// Starts the ring, shows the ring toast and brings the main window forward;
// the number of this ring, 0 when it could not start.
std::uint64_t start_ringing(const std::string& from);

// The ring start proper: state, time-out, callback and sound; the number of
// this ring (raised by every start and stop). 0, and silent, when its
// time-out could not be armed.
std::uint64_t start_ring_tone();

// Stops the ring and any sound; whether it was ringing.
bool stop_ring();

bool is_ringing();

// Stops the ring only when nothing started or stopped it since the start that
// gave `generation`: a timed stop ends only the ring it belongs to.
bool stop_ring_if_current(std::uint64_t generation);

// Sleeps `seconds`, then stops the ring whatever happened meanwhile (the
// timed stop of the ring action, run on a thread of its own).
void stop_ring_after(std::uint64_t seconds);

// Installs on_ring_stopped as RING_STOP_CALLBACK; a second call changes nothing.
void install_ring_stop_callback();

// Dismisses the ring toast when silent, then asks for the tray menu to be rebuilt.
void on_ring_stopped();

// Writes the tone into `folder` as vantrel-ring.wav unless that file already
// holds exactly the tone; its path, or an error text.
base::Result<std::filesystem::path> write_ring_tone(const std::filesystem::path& folder);

// Runs `fn` once `delay` has passed; throws std::system_error, as starting a
// thread does, when it can't. The default runs it on a thread of its own;
// tests install a timer moved by hand (empty: the default again).
using RingTimer = std::function<void(std::chrono::seconds delay, std::function<void()> fn)>;
void set_ring_timer(RingTimer timer);

}  // namespace sending
