#pragma once
// The per-user install on Linux. A package is a gzip tarball holding the
// program at its top level as `vantrel-desktop`. Layout under the data folder:
//   versions/<version>/          one folder per installed version
//   versions/<version>.partial/  an extraction under way
//   current -> versions/<version>
// and <bin>/vantrel-desktop -> <data>/current/vantrel-desktop.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace updater {

inline constexpr const char* PROGRAM_NAME = "vantrel-desktop";

struct InstallPaths {
  std::filesystem::path data;       // ~/.local/share/vantrel-desktop
  std::filesystem::path bin;        // ~/.local/bin
  std::filesystem::path downloads;  // ~/.cache/vantrel-desktop/updates
};

// The paths of this user: $XDG_DATA_HOME and $XDG_CACHE_HOME when absolute,
// else under $HOME; none without a home folder.
std::optional<InstallPaths> user_install_paths(const char* home, const char* xdg_data_home,
                                               const char* xdg_cache_home);

// Extracts the package into versions/<version>.partial, checks it holds an
// executable program, syncs it, renames it into place, points
// <bin>/vantrel-desktop at current and swaps `current` last. Returns the new
// program's path. On failure `current` is untouched and the partial folder gone.
base::Result<std::filesystem::path> install_package(const std::filesystem::path& package,
                                                    const std::string& version,
                                                    const InstallPaths& paths);

// At start: removes leftover downloads and extractions, and every version
// older than the one before `current`. `running` (the running program's
// folder) is kept whatever its version.
void remove_stale_updates(const InstallPaths& paths,
                          const std::optional<std::filesystem::path>& running);

}  // namespace updater
