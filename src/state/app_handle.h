#pragma once
// What commands and tasks know of the running application.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace state {

struct AppHandle {
  std::string version;  // the package version, dotted
  std::shared_ptr<platform::Platform> platform;
  // Runs a closure on the main thread, at once when already there.
  std::function<void(std::function<void()>)> post_to_main;
  // Shows the window "main" and gives it the focus (posts to the main thread
  // itself). Empty: nothing happens.
  std::function<void()> show_main_window;
  // Asks for the tray menu to be rebuilt; callable from any thread. Empty
  // where there is no tray.
  std::function<void()> refresh_tray_menu;
  // The question windows; both do their work on the main thread. Opens the
  // window "ask-<id>" on that question's page, or shows and focuses it.
  std::function<void(std::int64_t id, std::string title)> open_ask_window;
  // Closes the window with that label; nothing when there is none.
  std::function<void(std::string label)> close_window;
  // Whether a tray host shows the tray icon; callable from any thread. Empty:
  // taken as shown.
  std::function<bool()> tray_shown;
};

}  // namespace state
