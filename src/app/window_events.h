#pragma once
// What closing a window does: the main window (and any window that is not a
// question window) is only hidden, so its page keeps running, while a tray
// icon is there to bring it back; without one, closing the main window quits.
// A question window "ask-<id>" answers its question as dismissed and closes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

enum class WindowEvent { close_requested, other };

enum class CloseAction {
  none,   // not a close request: nothing to do
  hide,   // hide the window and keep it
  close,  // let the window close
  quit,   // end the program as "Quit" does
};

// The ask id of a question window's label: "ask-" then an optional sign and
// decimal digits within a signed 64-bit integer, nothing else.
std::optional<std::int64_t> ask_id_from_label(std::string_view label);

// Handles one event of the window with this label and says what the shell
// does with the window; `tray_shown`: a tray host shows the tray icon. Main
// thread.
CloseAction on_window_event(std::string_view label, WindowEvent event, bool tray_shown);

}  // namespace app
