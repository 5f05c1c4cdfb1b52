#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME (else ~/.config) + "/autostart/app.vantrel.desktop.desktop".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"

namespace platform {

inline constexpr std::string_view APP_ID = "app.vantrel.desktop";

class XdgAutostart : public Autostart {
 public:
  base::Result<bool> is_enabled() override;
  base::Status enable(const std::filesystem::path& program) override;
  base::Status disable() override;
  base::Status point_at(const std::filesystem::path& program) override;
};

// The entry's path for the current environment; none when neither
// XDG_CONFIG_HOME nor HOME gives a folder.
std::optional<std::filesystem::path> autostart_entry_path();

// One program path as an Exec argument: quoted, with the characters that the
// desktop entry format reserves escaped, "%" doubled.
std::string desktop_exec_quote(std::string_view program);

// Whether an entry's text leaves it enabled: not Hidden=true and not
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool desktop_entry_enabled(std::string_view text);

// The first value of `key` in an entry's [Desktop Entry] group, as written.
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

// One argument of an Exec value, and the bytes it takes in the value as
// written in the file.
struct ExecWord {
  std::string text;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The arguments of an Exec value as written in the file: its escapes (\s,
// \n, \t, \r, \\) undone, then split at blanks outside quotes; inside double
// quotes a backslash escapes " ` $ and itself, single quotes keep everything,
// and "%%" is "%". None for a quote left open.
std::optional<std::vector<ExecWord>> exec_words(std::string_view value);

// An entry's text made to start `program`: the same text when the program its
// Exec starts is `program` already, or when that program is named where it
// cannot be changed alone (in a shell line, by a launcher); otherwise the
// text with only that program's path replaced. None when the entry has no
// Exec, or one that cannot be read: a new entry is needed.
std::optional<std::string> repoint_entry(std::string_view text, std::string_view program);

// Makes the entry at `path`, whose text is `text`, start `program` as
// repoint_entry says, writing it atomically only when it changes; `fresh` is
// written when the entry has no Exec to repoint.
base::Status point_entry(const std::filesystem::path& path, std::string_view text, std::string_view program,
                         std::string_view fresh);

// The lines every entry of ours begins with: the group, the type, the names
// and the Exec that starts `program`.
std::string desktop_entry_head(std::string_view program);

// The text of the entry that starts `program`.
std::string autostart_entry_text(std::string_view program);

}  // namespace platform
