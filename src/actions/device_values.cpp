/*
 * Reads the values an automation asked for into one JSON object, and finds the app in front.
 * read_device_values walks the requested names and fills a key only when its value could be read.
 * The power status is read once up front and shared by battery and charging. foreground_app
 * follows the active window to its process, strips the program name and looks it up among the
 * Start menu shortcuts.
 */
#include "actions/device_values.h"

#include "actions/actions.h"
#include "actions/app_processes.h"
#include "actions/start_apps.h"
#include "base/utf8.h"
#include "notify/notify.h"
#include "platform/host.h"

namespace actions {
namespace {

constexpr std::size_t CLIPBOARD_VALUE_CHARS = 1000;

bool requested(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> foreground_app(const DesktopParts& parts) {
  if (!parts.windows || !parts.processes) return std::nullopt;
  auto pid = parts.windows->active_window_process_id();
  if (!pid) return std::nullopt;
  auto process = parts.processes->read_process(*pid, false);
  if (!process) return std::nullopt;
  // Only a shortcut that matches the normalized name replaces this file name.
  std::string exe = strip_exe(*process);
  if (parts.apps)
    if (auto app = find_shortcut_by_exe(parts.apps->find_start_menu_shortcuts(), normalize_app_name(exe)))
      return app->name;
  return exe;
}

base::Json read_device_values(const DesktopParts& parts, std::optional<std::uint64_t> idle_seconds,
                              const std::vector<std::string>& names) {
  std::optional<platform::PowerStatus> power;
  // Read once, and only when battery or charging is asked for.
  if (parts.power && (requested(names, "battery") || requested(names, "charging")))
    power = parts.power->read_power();
  base::Json values = base::Json::object();
  for (const auto& name : names) {
    if (name == "os") {
      values[name] = "Linux";
    } else if (name == "name") {
      if (std::string host = platform::host_name(); !host.empty()) values[name] = host;
    } else if (name == "volume") {
      if (parts.volume)
        if (auto v = parts.volume->get_master_volume()) values[name] = v->muted ? 0u : unsigned{v->percent};
    } else if (name == "battery") {
      if (power) values[name] = unsigned{power->level};
    } else if (name == "charging") {
      if (power) values[name] = power->charging;
    } else if (name == "clipboard") {
      if (auto text = notify::read_clipboard_text())
        values[name] = std::string(base::utf8_prefix(*text, CLIPBOARD_VALUE_CHARS));
    } else if (name == "active_app") {
      if (auto app = foreground_app(parts)) values[name] = *app;
    } else if (name == "idle_seconds") {
      if (idle_seconds) values[name] = *idle_seconds;
    }
  }
  return values;
}

}  // namespace actions
