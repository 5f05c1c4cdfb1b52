#pragma once
// The desktop facilities of the actions and the trigger watcher, set by a
// test instead of read from the desktop. Each records what it was asked to do.
// Fields are read and set under the object's mutex through the helpers.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_runner.h"
#include "platform/desktop_apps.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"
#include "platform/media_control.h"
#include "platform/power.h"
#include "platform/processes.h"
#include "platform/screen_lock.h"
#include "platform/speech.h"
#include "platform/volume.h"

namespace platform {

class FakeDesktopApps : public DesktopApps {
 public:
  std::vector<StartMenuApp> find_start_menu_shortcuts() override;
  base::Status launch(const StartMenuApp& app) override;

  std::mutex mutex;
  std::vector<StartMenuApp> apps;  // sorted by the fake as the real one does
  std::optional<std::string> launch_error;
  std::vector<StartMenuApp> launched;
};

class FakeMediaControl : public MediaControl {
 public:
  std::vector<MediaPlayer> players() override;
  base::Result<PlayerAbilities> abilities(const std::string& player) override;
  base::Status send_to_player(const std::string& player, MediaCommand command) override;
  base::Status press_media_key(MediaCommand command) override;
  bool can_press_media_keys() override;

  // A player with that app id (also its id), state and title.
  static MediaPlayer player(const std::string& app_id, PlaybackState state = PlaybackState::playing,
                            const std::string& title = "Song");

  std::mutex mutex;
  std::vector<MediaPlayer> list;
  std::map<std::string, PlayerAbilities> can;  // by player id; absent: it can do everything
  std::optional<std::string> refusal;          // what every player answers a command; none: taken
  bool has_keys = true;
  std::vector<std::pair<std::string, MediaCommand>> sent_to_player;  // player id and command
  std::vector<MediaCommand> keys_pressed;
};

class FakeVolume : public Volume {
 public:
  base::Result<VolumeState> get_master_volume() override;
  base::Status set_master_volume(std::optional<std::uint8_t> level, std::optional<bool> mute) override;

  std::mutex mutex;
  std::optional<VolumeState> state = VolumeState{50, false};  // none: cannot be read
  std::optional<std::string> set_error;
  std::vector<std::pair<std::optional<std::uint8_t>, std::optional<bool>>> sets;
};

class FakeScreenLock : public ScreenLock {
 public:
  base::Status lock_screen() override;
  std::optional<bool> is_locked() override;

  std::mutex mutex;
  std::optional<std::string> lock_error;
  std::optional<bool> locked = false;
  int lock_calls = 0;
};

class FakeSpeech : public Speech {
 public:
  base::Status speak_text(const std::string& text, const std::string& language) override;

  std::mutex mutex;
  std::optional<std::string> error;
  std::vector<std::pair<std::string, std::string>> said;
};

class FakePower : public Power {
 public:
  bool has_battery() override;
  std::optional<PowerStatus> read_power() override;

  std::mutex mutex;
  bool battery = true;
  std::optional<PowerStatus> status = PowerStatus{80, true};
  bool crash = false;  // read_power throws, as a reader that crashes
  int reads = 0;
};

class FakeProcesses : public Processes {
 public:
  std::vector<ProcessId> list_ids() override;
  std::optional<ProcessInfo> read_process(std::int64_t pid, bool details) override;
  std::optional<std::string> read_program(std::int64_t pid) override;

  std::mutex mutex;
  std::vector<ProcessInfo> processes;
  std::map<std::int64_t, std::uint64_t> instances;  // pid to instance; 0 when not given
  int detail_reads = 0;
};

class FakeDesktopWindows : public DesktopWindows {
 public:
  bool can_list_windows() override;
  std::vector<std::int64_t> window_process_ids() override;
  std::optional<std::int64_t> active_window_process_id() override;

  std::mutex mutex;
  bool can_list = true;
  std::vector<std::int64_t> windows;
  std::optional<std::int64_t> active;
};

class FakeIdleTime : public IdleTime {
 public:
  bool can_read_idle() override;
  std::optional<std::uint64_t> idle_seconds() override;

  std::mutex mutex;
  bool can_read = true;
  std::optional<std::uint64_t> seconds = 0;
};

class FakeCommandRunner : public CommandRunner {
 public:
  base::Result<CommandOutcome> run_shell_command(const std::string& command,
                                                 std::chrono::seconds limit) override;
  base::Result<ProgramOutcome> run_program(const std::vector<std::string>& argv,
                                           std::chrono::seconds limit) override;

  std::mutex mutex;
  std::optional<std::string> start_error;
  CommandOutcome outcome;
  std::vector<std::pair<std::string, std::chrono::seconds>> runs;
  ProgramOutcome program_outcome;
  std::vector<std::pair<std::vector<std::string>, std::chrono::seconds>> program_runs;
};

}  // namespace platform
