/*
 * Decides once per process whether bridge logging is on; only VANTREL_LOG_BRIDGE set exactly to
 * "1" enables it.
 */
#include <cstdlib>
#include <string_view>

#include "shell/shell_internal.h"

namespace shell {

bool bridge_log_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("VANTREL_LOG_BRIDGE");
    return v && std::string_view(v) == "1";
  }();
  return on;
}

}  // namespace shell
