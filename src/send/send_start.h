#pragma once
// The send part's process-wide handle (filled once by init_send), bringing the
// main window forward, and the one result toast of transfers started from the
// tray.

#include <string>

#include "state/app_handle.h"
#include "state/app_state.h"

namespace sending {

// APP: the application handle and the shared state, set once by init_send.
struct AppCell {
  state::AppHandle app;
  state::StatePtr state;
};

// APP, or null before init_send. Never changes once set.
const AppCell* app_cell();

// Fills APP unless it is already filled (the first pair stays); whether this
// call filled it.
bool fill_app_cell(const state::AppHandle& app, const state::StatePtr& state);

// Shows the main window and gives it the focus; nothing before init_send.
// Callable from any thread.
void reveal_main_window();

// The toast "vantrel-send-result" with this title and body: priority 2 when
// ok, 3 when not. Each result takes the place of the previous one.
void show_send_result(const std::string& title, const std::string& body, bool ok);

}  // namespace sending
