/*
 * Builds the platform's desktop parts, replaces their two ringing hooks with calls into the
 * sending module, and hands the result to the actions.
 */
#include "app/action_desktop.h"

#include "actions/desktop_parts.h"
#include "send/ring.h"

namespace app {

void init_action_desktop(const platform::Platform& platform) {
  actions::DesktopParts desktop = actions::desktop_parts(platform);
  desktop.start_ringing = [](const std::string& who) { return sending::start_ringing(who); };
  desktop.stop_ring = [](std::uint64_t ring) { sending::stop_ring_if_current(ring); };
  actions::init_desktop(std::move(desktop));
}

}  // namespace app
