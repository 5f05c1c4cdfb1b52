#pragma once
// The save folder of received files and the ways received things are opened.
// Only received files, or paths inside the save folder, are ever opened or
// shown; links open only when they are http(s).

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/config.h"
#include "platform/folders.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace sending {

inline constexpr const char* SAVE_DIR_PICKER_TITLE = "Save received files to";

// The folder in effect: save_dir trimmed when not empty; else the download
// folder; else home/Downloads; else ".". `folders` may be null (none known).
std::filesystem::path effective_save_dir(const config::Config& settings,
                                         platform::Folders* folders);

// The same with the folders of the running program (none before init_send).
std::filesystem::path effective_save_dir(const config::Config& settings);

// "Downloads" for the download folder itself, else the folder's last
// component, else its whole text.
std::string folder_label(const std::filesystem::path& folder, platform::Folders* folders);
std::string folder_label(const std::filesystem::path& folder);

// The folder chooser titled "Save received files to": the stored save_dir, or
// none when cancelled; a failed save answers its text (the change stays).
base::Result<std::optional<std::string>> pick_save_dir(const state::AppHandle& app,
                                                       const state::StatePtr& state);

// Empties save_dir and saves; the folder now in effect.
base::Result<std::string> reset_save_dir(const state::StatePtr& state);

// Whether `path` may be opened or shown: it is the path of a received file,
// or lies inside the save folder in effect (links resolved).
bool may_open_path(const state::StatePtr& state, const std::string& path);

// Opens a received file (folder false) or shows it in its folder (true);
// anything else is ignored.
void open_received(const state::StatePtr& state, const std::string& path, bool folder);

// Shows the file selected in the file manager; failures are ignored.
void show_in_folder(const std::string& path);

// Opens the address when it begins with "https://" or "http://".
void open_link(const std::string& url);

// Whether the text begins with "https://" or "http://", byte for byte.
bool is_web_address(const std::string& url);

}  // namespace sending
