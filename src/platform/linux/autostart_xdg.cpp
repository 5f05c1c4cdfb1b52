#include "platform/linux/autostart_xdg.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace platform {
namespace {

constexpr const char* NO_FOLDER = "Couldn't find the autostart folder.";

std::string_view trim(std::string_view s) {
  const char* space = " \t\r";
  auto start = s.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  return s.substr(start, end - start + 1);
}

}  // namespace

std::filesystem::path launch_path(const std::filesystem::path& exe, const char* home) {
  const auto folder = exe.parent_path();
  const bool installed_version = exe.filename() == "vantrel-desktop" &&
                                 folder.parent_path().filename() == "versions" &&
                                 folder.parent_path().parent_path().filename() == "vantrel-desktop";
  if (!installed_version || !home || *home != '/') return exe;
  return std::filesystem::path(home) / ".local/bin/vantrel-desktop";
}

std::optional<std::filesystem::path> autostart_entry_path() {
  auto base = base::config_home(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!base) return std::nullopt;
  return *base / "autostart" / (std::string(APP_ID) + ".desktop");
}

std::string desktop_exec_quote(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The value escapes apply on top of the quoting.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

bool desktop_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::string autostart_entry_text(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Vantrel\n"
         "Comment=Vantrel desktop companion\n"
         "Exec=" + desktop_exec_quote(program) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

base::Result<bool> XdgAutostart::is_enabled() {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    if (ec) return base::error("Couldn't read the start-at-login entry: " + base::os_error_text(ec.value()));
    return false;
  }
  auto text = base::read_file(*path);
  if (!text) return base::error("Couldn't read the start-at-login entry: " + text.error());
  return desktop_entry_enabled(*text);
}

base::Status XdgAutostart::enable() {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::error("Couldn't find this program's path.");
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return base::error("Couldn't create the autostart folder: " + base::os_error_text(ec.value()));
  program = launch_path(program, std::getenv("HOME"));
  base::Status written =
      base::write_file_atomic(*path, autostart_entry_text(program.string()), 0644);
  if (!written) return base::error("Couldn't write the start-at-login entry: " + written.error());
  return base::Status::success();
}

base::Status XdgAutostart::disable() {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::error("Couldn't remove the start-at-login entry: " + base::os_error_text(ec.value()));
  return base::Status::success();
}

}  // namespace platform
