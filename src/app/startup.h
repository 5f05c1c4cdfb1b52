#pragma once
// The start-up steps that need no display, in order. The program's setup runs
// them, and so does the test harness, so that the two start alike. Left to the
// program: the tray, the desktop's entries for the program and the update loop.
// Before the list runs, the caller hands the actions their desktop parts (the
// harness does so only when asked).

#include <functional>

#include "app/commands.h"

namespace app {

// Runs every step in order; what a killed run left is removed first, before
// anything is written again.
void run_startup_steps(const Context& ctx);

// A loop that runs until the process ends, on a thread of its own named `name`.
void spawn_loop(const char* name, std::function<void()> body);

}  // namespace app
