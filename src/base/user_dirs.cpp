/*
 * Resolves per-user folders from environment values passed in, falling back to the home folder and
 * then to the user database. It also reads one entry from the text of a user-dirs file. Each
 * resolver returns none rather than guess a folder. xdg_user_dir works only on the given text and
 * paths, with its own quoting rules.
 */
#include "base/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base {

std::optional<std::filesystem::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, and 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found still null when the user has no entry, so both results are
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

namespace {

std::optional<std::filesystem::path> xdg_home(const char* xdg, const char* home, const char* fallback) {
  // Only an absolute XDG value counts, but a non-empty $HOME is taken even when relative. With xdg
  // "rel" and home "/h", config_home gives "/h/.config".
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (home && *home) return std::filesystem::path(home) / fallback;
  if (auto from_database = user_database_home()) return *from_database / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_home(const char* xdg_config_home, const char* home) {
  return xdg_home(xdg_config_home, home, ".config");
}

std::optional<std::filesystem::path> data_home(const char* xdg_data_home, const char* home) {
  return xdg_home(xdg_data_home, home, ".local/share");
}

std::optional<std::filesystem::path> state_home(const char* xdg_state_home, const char* home) {
  return xdg_home(xdg_state_home, home, ".local/state");
}

namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing carriage returns are removed too, so a file with CRLF line ends parses like one with
  // LF.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The text between double quotes with its escapes undone; none when malformed.
std::optional<std::string> unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash makes the next character literal, so the quoted text a\"b yields a"b. A
    // backslash as the last inner character has nothing to escape and fails, as does any unescaped
    // quote inside.
    if (v[i] == '\\') {
      if (++i == v.size()) return std::nullopt;
    } else if (v[i] == '"') {
      return std::nullopt;
    }
    out += v[i];
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> xdg_user_dir(std::string_view text, std::string_view key,
                                                  const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = trim_blank(text.substr(0, eol));
    // eol is npos on a last line without a newline, and then the whole rest is consumed.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim_blank(line.substr(0, eq)) != key) continue;
    auto value = unquote(trim_blank(line.substr(eq + 1)));
    if (!value) continue;
    std::filesystem::path dir;
    // $HOME counts only as a whole word at the start. "$HOME/Music" becomes home/Music and a bare
    // "$HOME" becomes home itself. "$HOMEx" is neither relative-to-home nor absolute, so it is
    // skipped.
    if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
      if (home.empty()) continue;
      dir = home / value->substr(value->size() > 5 ? 6 : 5);
    } else if (!value->empty() && value->front() == '/') {
      dir = *value;
    } else {
      continue;
    }
    found = dir;  // the last valid line wins, as the desktop reads it
  }
  // Appending an empty part gives both sides a trailing separator, so /home/a and /home/a/ compare
  // equal and a value naming home comes out as none.
  if (found && (*found / "").lexically_normal() == (home / "").lexically_normal())
    return std::nullopt;
  return found;
}

}  // namespace base

namespace base {

std::optional<std::filesystem::path> private_temp_home(const char* xdg_runtime_dir,
                                                       const char* xdg_cache_home,
                                                       const char* home) {
  // Unlike xdg_home there is no user-database step, and a relative $HOME still yields a relative
  // folder.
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
