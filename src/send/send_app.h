#pragma once
// The application handle and shared state that init_send keeps for the parts
// of sending reached from outside a command (the tray, toasts, the device
// loop's tray refresh), and the one toast of tray sends.

#include <string>
#include <string_view>

#include "state/app_handle.h"
#include "state/app_state.h"

namespace sending {

struct SendApp {
  state::AppHandle app;
  state::StatePtr state;
};

// Fills the cell once; a later call leaves the first pair. Part of init_send.
void set_send_app(const state::AppHandle& app, const state::StatePtr& state);

// The pair init_send stored; null before.
const SendApp* send_app();

// Shows the main window and gives it the focus; nothing before init_send.
// Callable from any thread.
void reveal_main_window();

// Asks the tray to rebuild its menu; nothing before init_send.
void request_tray_refresh();

// The result toast of a transfer started from the tray (tag
// "vantrel-send-result", so each result replaces the previous one).
void show_send_result(const std::string& title, const std::string& body, bool ok);

// Runs a send item of the tray menu ("clip:<id>", "file:<id>", "ring:<id>",
// "stopring"); anything else, or anything before init_send, does nothing.
void handle_tray_send_item(std::string_view id);

}  // namespace sending
