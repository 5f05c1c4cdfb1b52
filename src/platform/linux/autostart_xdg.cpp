#include "platform/linux/autostart_xdg.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace platform {
namespace {

constexpr const char* NO_FOLDER = "Couldn't find the autostart folder.";
// An entry is a few lines; a larger file is not one of ours.
constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;

std::string_view trim(std::string_view s) {
  const char* space = " \t\r";
  auto start = s.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  return s.substr(start, end - start + 1);
}

}  // namespace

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

namespace {

// Calls `fn` with each key and value of the [Desktop Entry] group, in order.
template <typename Fn>
void for_each_entry_key(std::string_view text, Fn fn) {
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
    fn(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
}

}  // namespace

bool desktop_entry_enabled(std::string_view text) {
  bool enabled = true;
  for_each_entry_key(text, [&](std::string_view key, std::string_view value) {
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  });
  return enabled;
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view wanted) {
  std::optional<std::string> found;
  for_each_entry_key(text, [&](std::string_view key, std::string_view value) {
    if (key == wanted && !found) found = std::string(value);
  });
  return found;
}

std::string desktop_entry_head(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Vantrel\n"
         "Comment=Vantrel desktop companion\n"
         "Exec=" + desktop_exec_quote(program) + "\n";
}

std::string autostart_entry_text(std::string_view program) {
  return desktop_entry_head(program) +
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

base::Status XdgAutostart::enable(const std::filesystem::path& program) {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return base::error("Couldn't create the autostart folder: " + base::os_error_text(ec.value()));
  base::Status written =
      base::write_file_atomic(*path, autostart_entry_text(program.string()), 0644);
  if (!written) return base::error("Couldn't write the start-at-login entry: " + written.error());
  return base::Status::success();
}

base::Status XdgAutostart::point_at(const std::filesystem::path& program) {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  base::remove_stale_temporaries(*path);
  base::SmallFile entry = base::read_small_file(*path, MAX_ENTRY_BYTES);
  if (entry.failure == base::ReadFailure::missing) return base::Status::success();
  if (entry.failure) return base::error("Couldn't read the start-at-login entry: " + entry.error);
  if (!desktop_entry_enabled(entry.bytes)) return base::Status::success();
  if (desktop_entry_value(entry.bytes, "Exec") == desktop_exec_quote(program.string()))
    return base::Status::success();
  return enable(program);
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
