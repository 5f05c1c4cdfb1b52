#pragma once
// Media sessions of MPRIS players on the session bus.
//
// A worker thread with its own GLib main context keeps a cache of every
// player's state, fed by NameOwnerChanged, PropertiesChanged and Seeked and
// read whole again now and then, so that list_sessions() makes no D-Bus call: it copies the cache and moves each
// playing position on by the time since it was read, at the player's rate.
// Every D-Bus call has a time-out; a player that does not answer is left out
// and asked again later.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/media_sessions.h"

namespace platform {

struct MprisOptions {
  // The clock of the position reckoning (tests move it by hand).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::chrono::milliseconds call_timeout{1000};
  // A player that did not answer is asked again after this long.
  std::chrono::milliseconds retry_interval{5000};
  // Every player is read whole again this often, for players that move or
  // change track without saying so; 0 turns that off.
  std::chrono::milliseconds resync_interval{5000};
  // The reads that signals call for wait this long and are made once, however
  // many signals came meanwhile.
  std::chrono::milliseconds signal_coalesce{250};
  // How long the first list_sessions() waits for the first reading.
  std::chrono::milliseconds first_read_wait{1500};
};

// A player as the cache knows it, for sending it commands.
struct MprisPlayer {
  std::string owner;   // unique bus name
  std::string app_id;
  PlaybackState state = PlaybackState::unknown;
  MediaPlayerSession session;  // as list_sessions() gives it
};

class MprisMediaSessions : public MediaSessions {
 public:
  explicit MprisMediaSessions(MprisOptions options = {});
  ~MprisMediaSessions() override;
  MprisMediaSessions(const MprisMediaSessions&) = delete;
  MprisMediaSessions& operator=(const MprisMediaSessions&) = delete;

  std::vector<MediaPlayerSession> list_sessions() override;
  // The players in the order of list_sessions().
  std::vector<MprisPlayer> players();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The app id of a player's bus name: the part after "org.mpris.MediaPlayer2."
// up to the next ".", so "org.mpris.MediaPlayer2.firefox.instance_1_23" gives
// "firefox". Empty for a name outside that prefix.
std::string mpris_app_id(std::string_view bus_name);

}  // namespace platform
