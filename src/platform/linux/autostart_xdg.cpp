/*
 * Manages the user's start-at-login desktop entry in the autostart folder under the XDG config
 * home. Parsing helpers read keys of the [Desktop Entry] group and split an Exec value into words
 * that keep their raw offsets. repoint_entry uses those offsets to swap only the program's word,
 * and point_entry writes the result atomically while keeping the file's mode. enable writes a
 * fresh entry unless an enabled one exists, point_at only updates an existing enabled entry, and
 * disable removes the file.
 */
#include "platform/linux/autostart_xdg.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/user_dirs.h"
#include "platform/desktop_apps.h"

namespace platform {
namespace {

constexpr const char* NO_FOLDER = "Couldn't find the autostart folder.";
// An entry is a few lines; a larger file is not one of ours.
constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;

// Strips spaces, tabs and carriage returns at both ends, so " Exec=a \r" gives "Exec=a"; an
// all-blank view gives an empty view.
std::string_view trim(std::string_view s) {
  const char* space = " \t\r";
  auto start = s.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  return s.substr(start, end - start + 1);
}

}  // namespace

// None when base::config_home can derive no folder from XDG_CONFIG_HOME and HOME; the file is
// named after APP_ID with a .desktop suffix.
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
  // Headers switch in_entry, so keys before any header or under other groups are skipped; lines
  // are trimmed first, so an indented header still matches.
  bool in_entry = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    // A last line without a newline is taken whole and ends the loop.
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

// Empty text or an entry without either key counts as enabled. The value comparison is exact, so
// Hidden=True leaves the entry enabled.
bool desktop_entry_enabled(std::string_view text) {
  bool enabled = true;
  for_each_entry_key(text, [&](std::string_view key, std::string_view value) {
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  });
  return enabled;
}

namespace {

// The first value of `wanted` in the [Desktop Entry] group, as a view into `text`.
std::optional<std::string_view> entry_value_in(std::string_view text, std::string_view wanted) {
  std::optional<std::string_view> found;
  for_each_entry_key(text, [&](std::string_view key, std::string_view value) {
    // Later duplicates of the key are ignored.
    if (key == wanted && !found) found = value;
  });
  return found;
}

}  // namespace

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view wanted) {
  auto found = entry_value_in(text, wanted);
  if (!found) return std::nullopt;
  return std::string(*found);
}

// Undoes the value escapes (\s, \n, \t, \r, \\) first, keeping for each character the raw offset
// where its escape began. Then splits on unquoted whitespace with Exec quoting, so every word
// carries begin and end offsets into the raw value.
std::optional<std::vector<ExecWord>> exec_words(std::string_view value) {
  // The value with its escapes undone, each character with where it begins.
  struct Char {
    char c;
    std::size_t at;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::size_t at = i;
    char c = value[i];
    // A backslash before any other character, or last in the value, is kept for the quoting step
    // below.
    if (c == '\\' && i + 1 < value.size()) {
      switch (value[i + 1]) {
        case 's': c = ' '; ++i; break;
        case 'n': c = '\n'; ++i; break;
        case 't': c = '\t'; ++i; break;
        case 'r': c = '\r'; ++i; break;
        case '\\': ++i; break;
        default: break;
      }
    }
    chars.push_back({c, at});
  }
  // The raw offset just past character k. For the value a\sb the characters start at 0, 1 and 3,
  // so end_of gives 1, 3 and 4.
  auto end_of = [&](std::size_t k) { return k + 1 < chars.size() ? chars[k + 1].at : value.size(); };

  std::vector<ExecWord> words;
  std::optional<ExecWord> word;
  char quote = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char c = chars[k].c;
    // Unquoted whitespace, including one written as \s, ends a word; a run of it makes no empty
    // words.
    if (!quote && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    // A word begins at its first character's raw offset, an opening quote included.
    if (!word) word = ExecWord{{}, chars[k].at, 0};
    // Inside double quotes a backslash escapes only ", `, $ or \; unquoted it escapes any next
    // character. A backslash last in the value is kept literally.
    const bool escapable = k + 1 < chars.size() &&
                           (quote == 0 || std::string_view("\"`$\\").find(chars[k + 1].c) != std::string_view::npos);
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word->text += c;
    } else if (c == '\\' && escapable) {
      word->text += chars[++k].c;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else word->text += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word->text += c;
    }
    // Updated after every character, so end also covers a closing quote or an escaped character.
    word->end = end_of(k);
  }
  // An unclosed quote makes the whole value unreadable.
  if (quote) return std::nullopt;
  if (word) words.push_back(std::move(*word));
  // %% becomes % only after splitting; other codes such as %u stay in the word text.
  for (auto& w : words) {
    std::string text;
    for (std::size_t i = 0; i < w.text.size(); ++i) {
      text += w.text[i];
      if (w.text[i] == '%' && i + 1 < w.text.size() && w.text[i + 1] == '%') ++i;
    }
    w.text = std::move(text);
  }
  return words;
}

// Answers the text with only the started program's word replaced, the text unchanged when no
// change is needed, and none when there is no Exec key or its value cannot be split into any word.
std::optional<std::string> repoint_entry(std::string_view text, std::string_view program) {
  auto value = entry_value_in(text, "Exec");
  auto words = value ? exec_words(*value) : std::nullopt;
  if (!words || words->empty()) return std::nullopt;
  std::vector<std::string> argv;
  for (const auto& w : *words) argv.push_back(w.text);
  auto started = exec_program(argv);
  // When exec_program answers nothing or no index, or its word already equals `program`, the entry
  // is left as it is.
  if (!started || !started->index || started->word == program) return std::string(text);
  const ExecWord& word = (*words)[*started->index];
  // The Exec value is a view into `text`, so its offset plus a word's raw begin and end locate the
  // word in the file. E.g. a value at offset 100 with a word from 0 to 12 replaces text[100, 112).
  const std::size_t at = static_cast<std::size_t>(value->data() - text.data());
  return std::string(text.substr(0, at + word.begin)) + desktop_exec_quote(program) +
         std::string(text.substr(at + word.end));
}

base::Status point_entry(const std::filesystem::path& path, std::string_view text, std::string_view program,
                         std::string_view fresh) {
  auto repointed = repoint_entry(text, program);
  // An unchanged entry is not rewritten.
  if (repointed && *repointed == text) return base::Status::success();
  // The user's permissions on the entry stay.
  struct stat st {};
  // Keeps the existing file's permission bits, or uses 0644 when stat fails, for example when the
  // file is missing.
  const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // An Exec that cannot be split is replaced by writing the whole `fresh` entry.
  return base::write_file_atomic(path, repointed ? *repointed : fresh, mode);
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
  // A missing file means disabled; an error from the existence check or the read is reported, not
  // taken as off.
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
  // create_directories does not fail on an existing folder, so only real failures stop here.
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return base::error("Couldn't create the autostart folder: " + base::os_error_text(ec.value()));
  base::remove_stale_temporaries(*path);
  const std::string fresh = autostart_entry_text(program.string());
  // An entry that is on already keeps what the user made of it.
  base::SmallFile entry = base::read_small_file(*path, MAX_ENTRY_BYTES);
  // Only a readable, enabled entry is repointed; one that fails to read or is disabled is
  // overwritten with the fresh text at mode 0644.
  base::Status written = !entry.failure && desktop_entry_enabled(entry.bytes)
                             ? point_entry(*path, entry.bytes, program.string(), fresh)
                             : base::write_file_atomic(*path, fresh, 0644);
  if (!written) return base::error("Couldn't write the start-at-login entry: " + written.error());
  return base::Status::success();
}

base::Status XdgAutostart::point_at(const std::filesystem::path& program) {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  base::remove_stale_temporaries(*path);
  base::SmallFile entry = base::read_small_file(*path, MAX_ENTRY_BYTES);
  // point_at never creates or re-enables an entry: a missing or disabled one is left alone and
  // counts as success.
  if (entry.failure == base::ReadFailure::missing) return base::Status::success();
  if (entry.failure) return base::error("Couldn't read the start-at-login entry: " + entry.error);
  if (!desktop_entry_enabled(entry.bytes)) return base::Status::success();
  base::Status written =
      point_entry(*path, entry.bytes, program.string(), autostart_entry_text(program.string()));
  if (!written) return base::error("Couldn't write the start-at-login entry: " + written.error());
  return base::Status::success();
}

base::Status XdgAutostart::disable() {
  auto path = autostart_entry_path();
  if (!path) return base::error(NO_FOLDER);
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  // An entry that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::error("Couldn't remove the start-at-login entry: " + base::os_error_text(ec.value()));
  return base::Status::success();
}

}  // namespace platform
