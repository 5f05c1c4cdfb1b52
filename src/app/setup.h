#pragma once
// The program's start: main's steps in order, and the setup step that runs
// once when the shell's loop is ready.
//
// main: settings from the settings file (defaults when it is missing or
// rejected), AppState and Updates, the shell assembled with the command
// handler, the window-event handler and setup_app, the application context
// built on a thread with an 8 MiB stack, then the shell's loop until "Quit".
// setup_app: the actions' desktop parts, the start-up steps (app/startup.h:
// what a killed run left is removed, then notifications, the send machinery,
// the automations engine, the now-playing and notification loops), the tray,
// the desktop's entries and the update loop; each loop on a named thread that
// runs until the process ends.

#include <cstddef>

#include "app/commands.h"
#include "base/result.h"

namespace app {

// Stack size of the thread that builds the application context.
inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// The whole program; the process exit code (0 after "Quit", 101 when the
// context cannot be built or the shell fails).
int run_main();

// `vantrel-desktop --version`: the package version on standard output, before
// anything else starts (the self-update tries a new version this way).
int print_version();

// The setup step; fails only when the tray cannot be created, and then starts
// neither the desktop's entries nor the update loop (the program then ends).
base::Status setup_app(const Context& ctx);

// The shared state of the running program once setup has begun; null before.
const state::StatePtr* running_state();

}  // namespace app
