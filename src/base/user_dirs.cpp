#include "base/user_dirs.h"

#include <cstdlib>

namespace base {

std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && *xdg_config_home == '/') return std::filesystem::path(xdg_config_home);
  if (home && *home) return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace base

namespace base {

std::optional<std::filesystem::path> private_temp_home(const char* xdg_runtime_dir,
                                                       const char* xdg_cache_home,
                                                       const char* home) {
  if (xdg_runtime_dir && *xdg_runtime_dir == '/') return std::filesystem::path(xdg_runtime_dir);
  if (xdg_cache_home && *xdg_cache_home == '/') return std::filesystem::path(xdg_cache_home);
  if (home && *home) return std::filesystem::path(home) / ".cache";
  return std::nullopt;
}

std::optional<std::filesystem::path> private_temp_home() {
  return private_temp_home(std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                           std::getenv("HOME"));
}

}  // namespace base
