#pragma once
// The menu entry and icon by the XDG rules, under $XDG_DATA_HOME (else
// ~/.local/share): applications/app.vantrel.desktop.desktop and
// icons/hicolor/<size>/apps/app.vantrel.desktop.{png,svg}.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop_entry.h"

namespace platform {

class XdgDesktopEntry : public DesktopEntry {
 public:
  base::Status place(const std::filesystem::path& program) override;
};

// The text of the menu entry that starts `program`.
std::string menu_entry_text(std::string_view program);

}  // namespace platform
