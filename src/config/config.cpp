/*
 * Builds the default settings and the enumeration names, and derives the settings path from the
 * XDG configuration folder.
 */
#include "config/config.h"

#include <cstdlib>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace config {

std::string default_api_url() { return "https://" + std::string(SERVICE_HOST) + "/api"; }

Config default_config() {
  Config c;
  c.api_url = default_api_url();
  return c;
}

std::string_view filter_mode_name(FilterMode m) {
  switch (m) {
    case FilterMode::all: return "all";
    case FilterMode::allow: return "allow";
    case FilterMode::deny: return "deny";
  }
  // Reached only for a value outside the enumeration, which falls back to the first name.
  return "all";
}

std::string_view command_mode_name(CommandMode m) {
  switch (m) {
    case CommandMode::off: return "off";
    case CommandMode::ask: return "ask";
    case CommandMode::on: return "on";
  }
  return "off";
}

std::filesystem::path config_path_for(const char* xdg_config_home, const char* home) {
  // With no configuration folder at all, the base is the relative ".", resolved against the
  // working directory.
  std::filesystem::path base = base::config_home(xdg_config_home, home).value_or(".");
  return base / "vantrel" / "desktop.json";
}

std::filesystem::path config_path() {
  std::filesystem::path path = config_path_for(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  // A folder that cannot be created shows up as the write's failure.
  (void)base::create_private_dir(path.parent_path());
  return path;
}

}  // namespace config
