#pragma once
// Folders of the user's session.

#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// The home folder of the user running the program, from the user database.
std::optional<std::filesystem::path> user_database_home();

// The user's configuration folder by the XDG rules: $XDG_CONFIG_HOME when it
// is an absolute path (a relative one is invalid and ignored), else
// $HOME/.config, else the user database's home + "/.config"; none when
// nothing gives a folder.
std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home);

// The user's data folder by the same rules: $XDG_DATA_HOME, else
// $HOME/.local/share, else the user database's home + "/.local/share".
std::optional<std::filesystem::path> data_home(const char* xdg_data_home, const char* home);

// The user's state folder by the same rules: $XDG_STATE_HOME, else
// $HOME/.local/state, else the user database's home + "/.local/state".
std::optional<std::filesystem::path> state_home(const char* xdg_state_home, const char* home);

// The folder that the text of a user-dirs.dirs file gives for `key` (such as
// XDG_DOWNLOAD_DIR): a double-quoted "$HOME/..." or absolute path, backslash
// escapes allowed. None when the key is absent or malformed, or when it names
// the home folder itself (the desktop's way to say "none").
std::optional<std::filesystem::path> xdg_user_dir(std::string_view text, std::string_view key,
                                                  const std::filesystem::path& home);

}  // namespace base

namespace base {

// The folder for the user's temporary files, never shared with other users
// (unlike /tmp): $XDG_RUNTIME_DIR when it is an absolute path, else
// $XDG_CACHE_HOME when absolute, else $HOME/.cache; none when none gives one.
std::optional<std::filesystem::path> private_temp_home(const char* xdg_runtime_dir,
                                                       const char* xdg_cache_home,
                                                       const char* home);
// The same from this process's environment.
std::optional<std::filesystem::path> private_temp_home();

}  // namespace base
