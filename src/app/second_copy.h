#pragma once
// One copy of the program runs per user, whatever session bus it is on: the
// copy that holds the state folder (store/state_folder_lock.h) owns the store and all
// the work it keeps. A second copy that can't show the first one's window
// says so and ends, taking up none of that work.

#include <string>

#include "platform/platform.h"

namespace app {

inline constexpr const char* ALREADY_RUNNING = "Vantrel is already running in another session.";

// The line a second copy gives: ALREADY_RUNNING and the running copy's
// process id, so that a copy that no longer answers can be ended.
std::string already_running_text(long other_pid);

// Takes the state folder for this run. False once another copy holds it:
// the text is on standard error and shown as a notice. A folder that can't
// be used is logged; the run goes on without it, and the store tries again.
bool hold_one_copy(const platform::Platform& platform);

}  // namespace app
