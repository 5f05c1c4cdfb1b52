#pragma once
// Running the commands that toast clicks and toast buttons carry.

#include <functional>

#include "notify/notify.h"

namespace sending {

// Runs one toast command on the calling thread (a click arrives on the
// notification facility's thread, never the main thread).
void run_toast_command(notify::ToastCommand command);

// Tests: every later run_toast_command hands its command to `hook` instead of
// running it; an empty hook runs commands again.
void set_toast_command_hook(std::function<void(notify::ToastCommand)> hook);

}  // namespace sending
