/*
 * In-memory versions of the desktop interfaces: apps, media control, volume, screen lock, speech,
 * power, processes, windows, idle time and command running. Each guards its public fields with its
 * own mutex and records the calls it gets in lists a test can inspect. Each fails on demand when
 * its optional error field is set.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

using Lock = std::lock_guard<std::mutex>;

// Sorts a copy, so the stored list keeps the order the test gave it.
std::vector<StartMenuApp> FakeDesktopApps::find_start_menu_shortcuts() {
  Lock l(mutex);
  std::vector<StartMenuApp> out = apps;
  sort_start_menu_apps(out);
  return out;
}

base::Status FakeDesktopApps::launch(const StartMenuApp& app) {
  Lock l(mutex);
  // A failed launch is not recorded in `launched`.
  if (launch_error) return base::error(*launch_error);
  launched.push_back(app);
  return base::Status::success();
}

MediaPlayer FakeMediaControl::player(const std::string& app_id, PlaybackState state, const std::string& title) {
  MediaPlayer p;
  p.id = app_id;
  // The player's id and its session's app id are the same string.
  p.session.app_id = app_id;
  p.session.state = state;
  p.session.title = title;
  return p;
}

std::vector<MediaPlayer> FakeMediaControl::players() {
  Lock l(mutex);
  return list;
}

base::Result<PlayerAbilities> FakeMediaControl::abilities(const std::string& player) {
  Lock l(mutex);
  // An id that is not in the list is an error; a listed player with no entry in `can` gets default
  // abilities.
  if (std::none_of(list.begin(), list.end(), [&](const MediaPlayer& p) { return p.id == player; }))
    return base::error("the player is gone");
  auto it = can.find(player);
  return it == can.end() ? PlayerAbilities{} : it->second;
}

base::Status FakeMediaControl::send_to_player(const std::string& player, MediaCommand command) {
  Lock l(mutex);
  if (refusal) return base::error(*refusal);
  sent_to_player.emplace_back(player, command);
  return base::Status::success();
}

bool FakeMediaControl::can_press_media_keys() {
  Lock l(mutex);
  return has_keys;
}

base::Status FakeMediaControl::press_media_key(MediaCommand command) {
  Lock l(mutex);
  // Without media keys the press fails and is not recorded.
  if (!has_keys) return base::error("no X display");
  keys_pressed.push_back(command);
  return base::Status::success();
}

base::Result<VolumeState> FakeVolume::get_master_volume() {
  Lock l(mutex);
  if (!state) return base::error("there is no output device");
  return *state;
}

base::Status FakeVolume::set_master_volume(std::optional<std::uint8_t> level, std::optional<bool> mute) {
  Lock l(mutex);
  // The call is recorded before the error check, so failed calls are counted too. The first
  // successful set creates a default state, and a level of 150 is stored as 100.
  sets.emplace_back(level, mute);
  if (set_error) return base::error(*set_error);
  if (!state) state = VolumeState{};
  if (level) state->percent = *level > 100 ? 100 : *level;
  if (mute) state->muted = *mute;
  return base::Status::success();
}

base::Status FakeScreenLock::lock_screen() {
  Lock l(mutex);
  // Counted even when the call fails; a failure leaves `locked` as it was.
  ++lock_calls;
  if (lock_error) return base::error(*lock_error);
  locked = true;
  return base::Status::success();
}

std::optional<bool> FakeScreenLock::is_locked() {
  Lock l(mutex);
  return locked;
}

base::Status FakeSpeech::speak_text(const std::string& text, const std::string& language) {
  Lock l(mutex);
  // Recorded before the error check, as with the volume sets.
  said.emplace_back(text, language);
  if (error) return base::error(*error);
  return base::Status::success();
}

bool FakePower::has_battery() {
  Lock l(mutex);
  return battery;
}

std::optional<PowerStatus> FakePower::read_power() {
  Lock l(mutex);
  // Counted before the crash check, so a read that throws still counts.
  ++reads;
  if (crash) throw std::runtime_error("the power reader crashed");
  return status;
}

std::vector<ProcessId> FakeProcesses::list_ids() {
  Lock l(mutex);
  std::vector<ProcessId> ids;
  // A pid with no entry in `instances` gets instance 0.
  for (const auto& p : processes) ids.push_back({p.pid, instances.count(p.pid) ? instances.at(p.pid) : 0});
  return ids;
}

std::optional<ProcessInfo> FakeProcesses::read_process(std::int64_t pid, bool details) {
  Lock l(mutex);
  if (details) ++detail_reads;
  for (const auto& p : processes)
    if (p.pid == pid) {
      ProcessInfo out = p;
      // Without details the command line is cleared, and only reads with details are counted.
      if (!details) out.command_line.clear();
      return out;
    }
  return std::nullopt;
}

std::optional<std::string> FakeProcesses::read_program(std::int64_t pid) {
  Lock l(mutex);
  for (const auto& p : processes)
    if (p.pid == pid) return p.exe_path;
  return std::nullopt;
}

bool FakeDesktopWindows::can_list_windows() {
  Lock l(mutex);
  return can_list;
}

std::vector<std::int64_t> FakeDesktopWindows::window_process_ids() {
  Lock l(mutex);
  return windows;
}

std::optional<std::int64_t> FakeDesktopWindows::active_window_process_id() {
  Lock l(mutex);
  return active;
}

bool FakeIdleTime::can_read_idle() {
  Lock l(mutex);
  return can_read;
}

std::optional<std::uint64_t> FakeIdleTime::idle_seconds() {
  Lock l(mutex);
  return seconds;
}

base::Result<CommandOutcome> FakeCommandRunner::run_shell_command(const std::string& command,
                                                                  std::chrono::seconds limit) {
  Lock l(mutex);
  // Recorded before start_error is checked, so failed starts also appear in `runs`; run_program
  // does the same with program_runs.
  runs.emplace_back(command, limit);
  if (start_error) return base::error(*start_error);
  return outcome;
}

base::Result<ProgramOutcome> FakeCommandRunner::run_program(const std::vector<std::string>& argv,
                                                            std::chrono::seconds limit) {
  Lock l(mutex);
  program_runs.emplace_back(argv, limit);
  if (start_error) return base::error(*start_error);
  return program_outcome;
}

}  // namespace platform
