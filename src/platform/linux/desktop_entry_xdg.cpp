#include "platform/linux/desktop_entry_xdg.h"

#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/user_dirs.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/icon_files.h"

namespace platform {
namespace {

// An entry is a few lines and an icon a few KiB; a larger file is not ours.
constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;

// Writes `bytes` to `path` unless it holds them already; a write killed
// before its rename leaves nothing behind for long.
base::Status write_if_different(const std::filesystem::path& path, std::string_view bytes) {
  base::remove_stale_temporaries(path);
  base::SmallFile now = base::read_small_file(path, MAX_FILE_BYTES);
  if (!now.failure && now.bytes == bytes) return base::Status::success();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::error("Couldn't create " + path.parent_path().string() + ": " + ec.message());
  return base::write_file_atomic(path, bytes, 0644);
}

}  // namespace

std::string menu_entry_text(std::string_view program) {
  return desktop_entry_head(program) +
         "Icon=" + std::string(APP_ID) + "\n"
         "StartupWMClass=" + std::string(APP_ID) + "\n"
         "Terminal=false\n"
         "Categories=Network;Utility;\n"
         "X-GNOME-UsesNotifications=true\n";
}

base::Status XdgDesktopEntry::place(const std::filesystem::path& program) {
  auto data = base::data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!data) return base::error("Couldn't find the user's data folder.");
  for (const IconFile& icon : icon_files()) {
    if (auto s = write_if_different(*data / "icons" / icon.path, icon.bytes); !s)
      return base::error("Couldn't put the icon in place: " + s.error());
  }
  const auto entry = *data / "applications" / (std::string(APP_ID) + ".desktop");
  const std::string fresh = menu_entry_text(program.string());
  base::remove_stale_temporaries(entry);
  // An entry there already keeps what the user made of it.
  base::SmallFile now = base::read_small_file(entry, MAX_FILE_BYTES);
  base::Status written = now.failure ? write_if_different(entry, fresh)
                                     : point_entry(entry, now.bytes, program.string(), fresh);
  if (!written) return base::error("Couldn't write the menu entry: " + written.error());
  return base::Status::success();
}

}  // namespace platform
