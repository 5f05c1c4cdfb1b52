#include "base/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base {

std::optional<std::filesystem::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && *xdg_config_home == '/') return std::filesystem::path(xdg_config_home);
  if (home && *home) return std::filesystem::path(home) / ".config";
  if (auto from_database = user_database_home()) return *from_database / ".config";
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
