#include <mutex>
#include <optional>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "config/config.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// The settings file that load_config rejected, until a save has kept a copy.
std::mutex rejected_mutex;
std::optional<fs::path> rejected_file;

void remember_rejected(const fs::path& path, bool rejected) {
  std::lock_guard lock(rejected_mutex);
  if (rejected)
    rejected_file = path;
  else if (rejected_file == path)
    rejected_file.reset();
}

// Keeps a rejected file as "<name>.bad" before its first replacement, so the
// user's tokens and settings in it are not lost with it. A regular file is
// copied; anything else there (a FIFO, a link to a device) is moved aside.
// The save fails when neither can be done.
base::Status keep_rejected(const fs::path& path) {
  std::lock_guard lock(rejected_mutex);
  if (rejected_file != path) return {};
  std::error_code ec;
  fs::file_status link = fs::symlink_status(path, ec);
  if (!fs::exists(link)) {
    rejected_file.reset();
    return {};
  }
  fs::path bad = path;
  bad += ".bad";
  fs::file_status target = fs::status(path, ec);
  if (fs::is_regular_file(target)) {
    if (auto s = base::copy_file_atomic(path, bad); !s) return s;
  } else if (fs::exists(target)) {
    fs::rename(path, bad, ec);
    if (ec) return base::error(base::os_error_text(ec.value()));
  }
  rejected_file.reset();
  return {};
}

}  // namespace

base::Status save_config_to(const Config& c, const fs::path& path) {
  if (auto s = keep_rejected(path); !s) return s;
  return base::write_file_atomic(path, pretty_config(c));
}

base::Status save_config(const Config& c) { return save_config_to(c, config_path()); }

Config load_config(const fs::path& path) {
  base::remove_stale_temporaries(path);
  base::SmallFile file = base::read_small_file(path, CONFIG_FILE_LIMIT);
  if (file.failure == base::ReadFailure::missing) {
    remember_rejected(path, false);
    return default_config();
  }
  auto parsed = file.failure               ? base::Result<Config>(base::error(file.error))
                : base::is_valid_utf8(file.bytes) ? parse_config(file.bytes)
                                                  : base::Result<Config>(base::error("not UTF-8"));
  remember_rejected(path, !parsed.ok());
  return parsed ? std::move(parsed).value() : default_config();
}

}  // namespace config
