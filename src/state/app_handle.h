#pragma once
// What commands and tasks know of the running application.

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
};

}  // namespace state
