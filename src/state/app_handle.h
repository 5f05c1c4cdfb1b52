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
  // The question windows; both do their work on the main thread. Opens the
  // window "ask-<id>" on that question's page, or shows and focuses it.
  std::function<void(std::int64_t id, std::string title)> open_ask_window;
  // Closes the window with that label; nothing when there is none.
  std::function<void(std::string label)> close_window;
};

}  // namespace state
