#include "base/user_dirs.h"

namespace base {

std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && *xdg_config_home == '/') return std::filesystem::path(xdg_config_home);
  if (home && *home) return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace base
