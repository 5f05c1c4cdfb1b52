#pragma once
// The application context: the fixed description of the application that the
// shell is started with. Built once at start from constants, on a thread of its
// own, and owned by the shell until the process ends; nothing in it is read
// from disk or changes while the program runs.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace app {

inline constexpr std::string_view PRODUCT_NAME = "Vantrel Desktop";
// Also the application id of the notifications; the two must stay equal.
inline constexpr std::string_view APP_IDENTIFIER = "app.vantrel.desktop";
inline constexpr std::string_view APP_DESCRIPTION = "Vantrel desktop media companion";
inline constexpr std::string_view PACKAGE_NAME = "vantrel-desktop";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_PAGE = "index.html";

// Settings of the self-update.
inline constexpr std::string_view UPDATE_ENDPOINT = "https://vantrel.app/updates/desktop.json";
// Base64 of the minisign public-key file that update packages are verified
// with (key id 4347DB037F428FF8); its secret key is kept off the repository.
inline constexpr std::string_view UPDATE_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDM0N0RCMDM3RjQyOEZGOApSV1Q0ajBKL0E5dEhRNE4y"
    "Y3VjcVdwZWpsSmxkeFg3V1V1amErT1VYTkY1SEZlOWhhckkwNjcvYwo=";
inline constexpr std::string_view UPDATE_INSTALL_MODE = "passive";

// The settings of the self-update as the context carries them.
inline base::OrderedJson updater_plugin_settings() {
  base::OrderedJson updater = base::OrderedJson::object();
  updater["endpoints"] = base::OrderedJson::array({std::string(UPDATE_ENDPOINT)});
  updater["pubkey"] = std::string(UPDATE_PUBKEY);
  updater["windows"] = base::OrderedJson{{"installMode", std::string(UPDATE_INSTALL_MODE)}};
  return updater;
}

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, without the "-"
  std::string build;  // build metadata, without the "+"
  bool operator==(const SemVer&) const = default;
};

// "major.minor.patch[-pre][+build]"; numbers without leading zeros.
base::Result<SemVer> parse_semver(std::string_view text);

// The settings of one window; unlisted settings keep the shell's defaults.
struct WindowSettings {
  std::string label;
  bool create = true;
  std::string url;  // relative to the application's own pages
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One entry of the allowed map: who may call an operation.
struct CommandGrant {
  bool local = true;        // the program's own pages; otherwise remote_url
  std::string remote_url;   // URL pattern of a remote origin
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

// The grant for the shell's built-in operations, expanded: one entry list per
// operation name ("plugin:<group>|<operation>").
struct CommandPermissions {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool own_command_check = false;
};

// The whole grant of the program's pages.
CommandPermissions command_permissions();

// The default window icon: 16 x 16, RGBA, rows from the top.
inline constexpr int ICON_SIZE = 16;
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;
const IconPixels& default_window_icon();

struct AppContext {
  std::string product_name;
  std::string version;  // dotted text of the package version
  std::string identifier;
  std::vector<WindowSettings> windows;
  base::OrderedJson plugins;  // plugin name -> its settings ("updater" only)
  PackageDetails package;
  CommandPermissions permissions;
  const IconPixels* default_icon = nullptr;
};

// Builds the context from constants. Called once per process.
base::Result<AppContext> generate_context();

// The body of the context thread.
base::Result<AppContext> context_entry();

}  // namespace app
