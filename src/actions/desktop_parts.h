#pragma once
// The desktop facilities the actions and the trigger watcher use, handed over
// once at setup (tests hand over fakes). A part left null makes its actions
// answer that this desktop can't do them, and its triggers undetectable.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/command_runner.h"
#include "platform/desktop_apps.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"
#include "platform/media_control.h"
#include "platform/opener.h"
#include "platform/platform.h"
#include "platform/power.h"
#include "platform/processes.h"
#include "platform/screen_lock.h"
#include "platform/speech.h"
#include "platform/volume.h"

namespace actions {

struct DesktopParts {
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::DesktopApps> apps;
  std::shared_ptr<platform::MediaControl> media;
  std::shared_ptr<platform::Volume> volume;
  std::shared_ptr<platform::ScreenLock> lock;
  std::shared_ptr<platform::Speech> speech;
  std::shared_ptr<platform::Power> power;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::DesktopWindows> windows;
  std::shared_ptr<platform::IdleTime> idle;
  std::shared_ptr<platform::CommandRunner> runner;
  // Ringing this computer: starts the ring for `who` and gives the ring's
  // number (0: it could not start); stops the ring with that number only when
  // it is still the one sounding.
  std::function<std::uint64_t(const std::string& who)> start_ringing;
  std::function<void(std::uint64_t ring)> stop_ring;
};

// The parts a platform offers (ringing is not among them).
DesktopParts desktop_parts(const platform::Platform& platform);

void init_desktop(DesktopParts parts);

// A copy of the parts handed over (all null before init_desktop).
DesktopParts desktop();

}  // namespace actions
