#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME (else ~/.config) + "/autostart/app.vantrel.desktop.desktop".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The lines every entry of ours begins with: the group, the type, the names
// and the Exec that starts `program`.
std::string desktop_entry_head(std::string_view program);

// The text of the entry that starts `program`.
std::string autostart_entry_text(std::string_view program);

}  // namespace platform
