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

// Copies a rejected file to "<name>.bad" before its first replacement, so the
// user's tokens and settings in it are not lost with it.
base::Status keep_rejected(const fs::path& path) {
  std::lock_guard lock(rejected_mutex);
  if (rejected_file != path) return {};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    rejected_file.reset();
    return {};
  }
  auto bytes = base::read_file(path);
  if (!bytes) return base::error(bytes.error());
  fs::path bad = path;
  bad += ".bad";
  if (auto s = base::write_file_atomic(bad, *bytes); !s) return s;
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
  auto bytes = base::read_file(path);
  if (!bytes) return default_config();
  auto parsed = base::is_valid_utf8(*bytes) ? parse_config(*bytes)
                                            : base::Result<Config>(base::error("not UTF-8"));
  remember_rejected(path, !parsed.ok());
  return parsed ? std::move(parsed).value() : default_config();
}

}  // namespace config
