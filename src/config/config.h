#pragma once
// The settings record, its enumerations, and the readers and writers of the
// settings file `desktop.json`. The in-memory record is the truth: every change
// is made under the settings lock and followed by save_config.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace config {

enum class FilterMode { all, allow, deny };
enum class CommandMode { off, ask, on };

struct SeenApp {
  std::string key;
  std::string name;
  bool operator==(const SeenApp&) const = default;
};

struct Config {
  std::string api_url;
  std::string access_token;
  std::string refresh_token;
  bool scrobble_listenbrainz = false;
  FilterMode media_mode = FilterMode::all;
  std::vector<std::string> media_apps;
  std::vector<SeenApp> seen_apps;
  bool notifications = true;
  std::string notify_cursor;
  std::string save_dir;
  bool open_links = false;
  bool automations = true;
  std::vector<std::string> automations_off;
  CommandMode run_commands = CommandMode::off;
  std::vector<std::string> approved_commands;
  bool share_clipboard = false;
  bool operator==(const Config&) const = default;
};

// Host of the service; the address is "https://" + host + "/api".
inline constexpr std::string_view SERVICE_HOST = "vantrel.app";

std::string default_api_url();
Config default_config();

std::string_view filter_mode_name(FilterMode m);
std::string_view command_mode_name(CommandMode m);

// The settings file: $XDG_CONFIG_HOME when absolute, else ~/.config, + "vantrel/desktop.json",
// the home folder being $HOME or else the user database's; "./vantrel/desktop.json"
// when neither is known. Creates the folder (0700).
std::filesystem::path config_path();
// Same rules for a given environment, without touching the disk.
std::filesystem::path config_path_for(const char* xdg_config_home, const char* home);

// The strict reader of the settings file.
base::Result<Config> parse_config(std::string_view text);

// Readers of a parsed value (the `config` argument of set_config); every key
// optional. Failures carry the JSON reader's texts.
base::Result<Config> config_from_object(const base::Json& object);
base::Result<Config> config_from_array(const base::Json& array);
// An object or an array; anything else: "invalid type: ..., expected struct Config".
base::Result<Config> config_from_json(const base::Json& value);

base::Result<FilterMode> filter_mode_from_json(const base::Json& value);
base::Result<CommandMode> command_mode_from_json(const base::Json& value);

// The compact form (the answer of get_config) and the pretty file form.
std::string serialize_config(const Config& c);
std::string pretty_config(const Config& c);

// Writes the whole record to config_path(). The caller holds the settings lock.
base::Status save_config(const Config& c);
// The same to a given path (tests).
base::Status save_config_to(const Config& c, const std::filesystem::path& path);

// The largest settings file read.
inline constexpr std::size_t CONFIG_FILE_LIMIT = 4 * 1024 * 1024;

// Reads the settings file at start: the record, or the defaults when the file
// is missing, unreadable, not a regular file, larger than CONFIG_FILE_LIMIT,
// not UTF-8 or rejected. Any such file but a missing one is remembered so that
// the first save keeps it as desktop.json.bad (or fails). Temporary files of
// saves killed before their end are removed first.
Config load_config(const std::filesystem::path& path);

}  // namespace config
