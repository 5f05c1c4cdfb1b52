#pragma once
// Folders of the user's session.

#include <filesystem>
#include <optional>

namespace base {

// The home folder of the user running the program, from the user database.
std::optional<std::filesystem::path> user_database_home();

// The user's configuration folder by the XDG rules: $XDG_CONFIG_HOME when it
// is an absolute path (a relative one is invalid and ignored), else
// $HOME/.config, else the user database's home + "/.config"; none when
// nothing gives a folder.
std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home);

}  // namespace base
