// "media", "set_volume", "lock_screen", "speak", "ring" and "get_values": the
// computer itself.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "actions/desktop_parts.h"
#include "actions/device_actions.h"
#include "actions/device_values.h"
#include "actions/handlers.h"
#include "actions/params.h"
#include "automation_base/kinds.h"
#include "automation_base/switches.h"
#include "nowplaying/media_filter.h"
#include "nowplaying/media_session.h"
#include "nowplaying/track.h"

namespace actions {
namespace {

// Most names taken from the "fields" array of get_values; entries that are not strings are skipped
// and do not count.
constexpr std::size_t FIELDS_LIMIT = 20;
// Longest ring in seconds, and the ring length when no seconds are given.
constexpr double RING_LONGEST = 120;

// Exact match only, so any other text, including a different case, gives none and media_action
// fails with "Unknown media command".
std::optional<platform::MediaCommand> media_command(std::string_view text) {
  using C = platform::MediaCommand;
  if (text == "play") return C::play;
  if (text == "pause") return C::pause;
  if (text == "play_pause") return C::play_pause;
  if (text == "next") return C::next;
  if (text == "previous") return C::previous;
  if (text == "stop") return C::stop;
  return std::nullopt;
}

// Why the player can't do the command now, as the end of a sentence; none when it can.
std::optional<std::string> media_refusal(const platform::PlayerAbilities& can, platform::MediaCommand command) {
  using C = platform::MediaCommand;
  if (!can.control) return " doesn't take commands";
  // A player that takes commands may always stop; each other command needs its own ability flag,
  // and play_pause is judged by the pause flag alone.
  switch (command) {
    case C::play: return can.play ? std::nullopt : std::optional<std::string>(" can't play now");
    case C::pause: return can.pause ? std::nullopt : std::optional<std::string>(" can't pause now");
    case C::play_pause: return can.pause ? std::nullopt : std::optional<std::string>(" can't play or pause now");
    case C::next: return can.next ? std::nullopt : std::optional<std::string>(" can't skip to the next track");
    case C::previous:
      return can.previous ? std::nullopt : std::optional<std::string>(" can't go back to the previous track");
    case C::stop: break;
  }
  return std::nullopt;
}

std::string media_message(std::string command, const std::string& by) {
  // Example: "play_pause" taken by "the media keys" gives "play/pause (the media keys)".
  std::replace(command.begin(), command.end(), '_', '/');
  return command + " (" + by + ")";
}

ActionOutcome media_action(const state::StatePtr&, const automations::ActionRequest&,
                           const base::Json& params, const config::Config& settings) {
  std::string command = param_text(params, "command", 20);
  if (command.empty()) command = "play_pause";
  auto c = media_command(command);
  if (!c) return failed("Unknown media command \u201c" + command + "\u201d");
  // The command and a copy of the settings go into the job, which runs on the task pool and reads
  // the desktop parts there.
  return run_blocking_outcome([command, c = *c, settings] {
    auto by = send_media_key(desktop(), c, settings);
    if (!by) return failed(by.error());
    return succeeded(media_message(command, *by));
  });
}

// 0..100, halves away from zero.
std::uint8_t volume_level(double value) {
  // Example: 42.5 rounds to 43, -3 clamps to 0, 150 clamps to 100.
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 100.0)));
}

std::string volume_message(std::optional<std::uint8_t> level, std::optional<bool> mute) {
  // Only called with a level or a mute, so without a level the mute is always present. Example:
  // level 30 with mute false gives "Volume 30%, unmuted".
  if (!level) return *mute ? "Muted" : "Unmuted";
  std::string text = "Volume " + std::to_string(*level) + "%";
  if (mute) text += *mute ? ", muted" : ", unmuted";
  return text;
}

ActionOutcome set_volume_action(const state::StatePtr&, const automations::ActionRequest&,
                                const base::Json& params, const config::Config&) {
  std::optional<std::uint8_t> level;
  // A level comes only from a number and a mute only from a bool; either one alone is enough to go
  // on.
  if (auto n = param_number(params, "level")) level = volume_level(*n);
  std::optional<bool> mute = param_bool(params, "mute");
  if (!level && !mute) return failed("Nothing to change: give a level or mute");
  return run_blocking_outcome([level, mute] {
    if (auto s = set_volume_blocking(desktop(), level, mute); !s) return failed(s.error());
    return succeeded(volume_message(level, mute));
  });
}

ActionOutcome lock_screen_action(const state::StatePtr&, const automations::ActionRequest&,
                                 const base::Json&, const config::Config&) {
  return run_blocking_outcome([] {
    auto lock = desktop().lock;
    if (!lock) return failed("Couldn't lock the screen: this desktop has no screen lock");
    if (auto s = lock->lock_screen(); !s) return failed(s.error());
    return succeeded("Locked");
  });
}

ActionOutcome speak_action(const state::StatePtr&, const automations::ActionRequest&,
                           const base::Json& params, const config::Config&) {
  std::string text = param_text(params, "text", 500);
  if (text.empty()) return failed("Nothing to say: the text is empty");
  // The language is filtered before the job starts; if nothing is left, an empty language is
  // passed to speak_text.
  std::string language = speech_language(param_text(params, "language", 20));
  return run_blocking_outcome([text, language] {
    auto speech = desktop().speech;
    if (!speech) return failed("This computer can't speak");
    if (auto s = speech->speak_text(text, language); !s) return failed(s.error());
    return succeeded("Said it");
  });
}

ActionOutcome ring_action(const state::StatePtr&, const automations::ActionRequest& action,
                          const base::Json& params, const config::Config&) {
  auto given = param_number(params, "seconds");
  // Example: no seconds gives 120; 2.9 truncates to 2 and clamps to 5; 300 clamps to 120.
  auto seconds = static_cast<std::uint64_t>(given ? std::clamp(std::trunc(*given), 5.0, RING_LONGEST) : RING_LONGEST);
  // One copy of the parts serves both the start and the stop, so a later init_desktop cannot pair
  // a ring with another stop function.
  DesktopParts parts = desktop();
  if (!parts.start_ringing) return failed("This computer can't ring");
  std::uint64_t ring = parts.start_ringing(action.automation);
  if (ring == 0) return failed("Couldn't ring this computer");
  // The timed stop is set up only when seconds were given and are below the longest ring; at 120
  // no stop thread starts.
  if (given && seconds < RING_LONGEST && parts.stop_ring) {
    try {
      // The detached thread keeps its own copy of stop_ring and the ring number; stop_ring ends
      // only the ring that is still sounding, so a newer ring outlives this late stop.
      std::thread([stop = parts.stop_ring, ring, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop(ring);
      }).detach();
    } catch (const std::system_error& e) {
      // Without its timed stop it would ring for the longest time instead.
      parts.stop_ring(ring);
      return failed(std::string("Couldn't ring for ") + std::to_string(seconds) + " seconds: " + e.what());
    }
  }
  return succeeded("Ringing for " + std::to_string(seconds) + " seconds");
}

std::string values_message(std::size_t n) {
  return n == 1 ? "Read 1 value" : "Read " + std::to_string(n) + " values";
}

ActionOutcome get_values_action(const state::StatePtr& state, const automations::ActionRequest&,
                                const base::Json& params, const config::Config&) {
  // A copy of the current config decides which values are switched on.
  config::Config settings = state->config.copy();
  std::vector<std::string> wanted;
  auto fields = params.is_object() ? params.find("fields") : params.end();
  // With a "fields" array, up to 20 string names are kept in order; without one, every known value
  // name is asked for.
  if (params.is_object() && fields != params.end() && fields->is_array()) {
    for (const auto& f : *fields) {
      if (wanted.size() == FIELDS_LIMIT) break;
      if (f.is_string()) wanted.push_back(f.get<std::string>());
    }
  } else {
    wanted.assign(automations::VALUE_NAMES.begin(), automations::VALUE_NAMES.end());
  }
  // The idle seconds come from the automation runtime under its lock, read here before the pool
  // job starts.
  std::optional<std::uint64_t> idle = state->automations_runtime.lock()->idle_seconds;
  std::vector<std::string> names;
  // Names outside VALUE_NAMES or switched off in the settings are dropped; duplicates stay but end
  // up as one key in the JSON object.
  for (auto& name : wanted)
    if (std::find(automations::VALUE_NAMES.begin(), automations::VALUE_NAMES.end(), name) !=
            automations::VALUE_NAMES.end() &&
        automations::value_enabled(settings, name))
      names.push_back(std::move(name));
  auto values = run_blocking_job<base::Json>([idle, names] { return read_device_values(desktop(), idle, names); });
  // Reading that crashed read nothing: no success to report.
  if (!values) return failed(CRASHED_TEXT);
  // Counts the keys actually read, so values that could not be read are not counted.
  std::string message = values_message(values->size());
  return succeeded(std::move(message), std::move(*values));
}

}  // namespace

std::string speech_language(std::string_view language) {
  std::string out;
  // Example: "en-US; x" becomes "en-USx".
  for (char c : language)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  return out;
}

std::optional<std::size_t> choose_media_player(const std::vector<platform::MediaPlayer>& players,
                                               const config::Config& settings) {
  std::vector<nowplaying::MediaSession> shown;
  std::vector<std::size_t> places;
  // Only players whose session can be read go to chosen_session, and places maps each shown index
  // back to its player. Example: if only players 0 and 2 are readable, chosen index 1 gives player
  // 2.
  for (std::size_t i = 0; i < players.size(); ++i)
    if (auto s = nowplaying::read_media_session(players[i].session)) {
      shown.push_back(std::move(*s));
      places.push_back(i);
    }
  if (auto chosen = nowplaying::chosen_session(shown, settings.media_mode, settings.media_apps))
    return places[*chosen];
  // When no shown session is chosen, the first player whose app key passes the filter is taken,
  // even if its session could not be read.
  for (std::size_t i = 0; i < players.size(); ++i)
    if (nowplaying::passes_filter(nowplaying::media_app_key(players[i].session.app_id), settings.media_mode,
                                  settings.media_apps))
      return i;
  return std::nullopt;
}

base::Result<std::string> send_media_key(const DesktopParts& parts, platform::MediaCommand command,
                                         const config::Config& settings) {
  if (!parts.media) return base::error("No media player or media key took it");
  auto players = parts.media->players();
  // With no player listed, a key press is the only way, and its error is kept in the message.
  if (players.empty()) {
    auto pressed = parts.media->press_media_key(command);
    if (pressed) return std::string("the media keys");
    // Nothing took it: saying it worked would be wrong.
    return base::error("No media player or media key took it (" + pressed.error() + ")");
  }
  // With players about, a key could reach one the user's filter leaves out.
  auto chosen = choose_media_player(players, settings);
  if (!chosen) return base::error("No media player that the media filter lets through is running");
  const platform::MediaPlayer& player = players[*chosen];
  // A player without a known name is called "the player", which becomes "The player" at the start
  // of the error sentences below.
  std::string name =
      nowplaying::media_app_display_name(nowplaying::media_app_key(player.session.app_id), "the player");
  std::string subject = name == "the player" ? "The player" : name;
  // Abilities are asked before sending, so a command the player cannot do fails with the reason
  // from media_refusal.
  auto can = parts.media->abilities(player.id);
  if (!can) return base::error(subject + " didn't answer (" + can.error() + ")");
  if (auto refusal = media_refusal(*can, command)) return base::error(subject + *refusal);
  if (auto sent = parts.media->send_to_player(player.id, command); !sent)
    return base::error(subject + " didn't take it (" + sent.error() + ")");
  return name;
}

base::Status set_volume_blocking(const DesktopParts& parts, std::optional<std::uint8_t> level,
                                 std::optional<bool> mute) {
  if (!parts.volume) return base::error("This desktop has no volume control");
  // Example: level 40 with no mute on a muted device also sends mute false; level 0, a given mute,
  // or an unreadable current volume leave the mute as given.
  if (level && *level > 0 && !mute)
    if (auto now = parts.volume->get_master_volume(); now && now->muted) mute = false;
  return parts.volume->set_master_volume(level, mute);
}

void add_device_handlers(HandlerTable& table) {
  table["media"] = media_action;
  table["set_volume"] = set_volume_action;
  table["lock_screen"] = lock_screen_action;
  table["speak"] = speak_action;
  table["ring"] = ring_action;
  table["get_values"] = get_values_action;
}

}  // namespace actions
