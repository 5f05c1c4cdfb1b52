#pragma once
// Hands a platform's desktop parts, with ringing this computer, to the
// actions and the trigger watcher (before the automations engine starts).

#include "platform/platform.h"

namespace app {

void init_action_desktop(const platform::Platform& platform);

}  // namespace app
