/*
 * Keeps one process-wide set of desktop parts that actions read from any thread. desktop_parts
 * copies a platform's facilities and leaves the two ringing functions empty. init_desktop replaces
 * the whole set under a mutex, and desktop() hands back a copy under the same mutex, so a caller
 * keeps its copy even if the set is replaced later.
 */
#include "actions/desktop_parts.h"

#include <mutex>

namespace actions {
namespace {

std::mutex parts_mutex;
DesktopParts& parts() {
  static DesktopParts p;
  return p;
}

}  // namespace

DesktopParts desktop_parts(const platform::Platform& platform) {
  DesktopParts p;
  p.opener = platform.opener;
  p.apps = platform.desktop_apps;
  p.media = platform.media_control;
  p.volume = platform.volume;
  p.lock = platform.screen_lock;
  p.speech = platform.speech;
  p.power = platform.power;
  p.processes = platform.processes;
  p.windows = platform.windows;
  p.idle = platform.idle;
  p.runner = platform.command_runner;
  return p;
}

void init_desktop(DesktopParts p) {
  std::lock_guard<std::mutex> l(parts_mutex);
  parts() = std::move(p);
}

DesktopParts desktop() {
  std::lock_guard<std::mutex> l(parts_mutex);
  return parts();
}

}  // namespace actions
