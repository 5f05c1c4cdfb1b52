#pragma once
// The per-user install on Linux. A package is a gzip tarball holding the
// program at its top level as `vantrel-desktop`. Layout under the data folder:
//   versions/<name>/            one folder per install: the version, or
//                               <version>_<6 characters> when that is taken
//   current -> versions/<name>  the version to start
//   previous -> versions/<name> the version that ran before it: the way back
// and <bin>/vantrel-desktop -> <data>/current/vantrel-desktop, the stable
// path, made where nothing had that name. Anything else found there (a program
// installed by hand) is never replaced.
//
// A folder is filled, tried and only then named by `current`, each link
// switched with one rename, so a kill at any step leaves either the old or the
// new version in place; the clean-up at start removes the rest.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace updater {

inline constexpr const char* PROGRAM_NAME = "vantrel-desktop";

// A download's own folder under `downloads`: this and 6 random characters.
inline constexpr std::string_view DOWNLOAD_PREFIX = "update-";

struct InstallPaths {
  std::filesystem::path data;       // ~/.local/share/vantrel-desktop
  std::filesystem::path bin;        // ~/.local/bin
  std::filesystem::path downloads;  // ~/.cache/vantrel-desktop/updates
};

// The paths of this user: $XDG_DATA_HOME and $XDG_CACHE_HOME when absolute,
// else under $HOME; none without a home folder.
std::optional<InstallPaths> user_install_paths(const char* home, const char* xdg_data_home,
                                               const char* xdg_cache_home);

// The points an install passes, in order.
enum class InstallStep {
  unpacking,          // the new folder exists, nothing in it yet
  unpacked,           // the new version is complete on disk
  tried,              // the new program has started once
  previous_made,      // previous.new made, not yet renamed over `previous`
  previous_switched,
  current_made,       // current.new made, not yet renamed over `current`
  current_switched,
  stable_link_made,
};

struct InstallOptions {
  // The running program; its folder, when it is an installed version, becomes
  // the way back. Otherwise the version `current` held does.
  std::optional<std::filesystem::path> running;
  // Starts the new program once before any link is switched; a failure ends
  // the install with nothing switched.
  std::function<base::Status(const std::filesystem::path& program, const std::string& version)> trial;
  // Told at each step (tests stop the install there).
  std::function<void(InstallStep)> reached;
};

// What an install switched, and how it was before.
struct Installed {
  std::filesystem::path program;  // the new version's program
  std::optional<std::string> old_current;   // the folder names the links held
  std::optional<std::string> old_previous;
  bool made_stable_link = false;
};

// Extracts the package into a new folder of its own, checks it holds an
// executable program, syncs it, tries it, then switches `previous`, `current`
// and, where nothing is there yet, makes the stable path. On failure nothing
// is switched and the new folder is gone.
base::Result<Installed> install_package(const std::filesystem::path& package,
                                        const std::string& version, const InstallPaths& paths,
                                        const InstallOptions& options = {});

// Puts the links back as they were before `installed` and removes its folder.
void switch_back(const Installed& installed, const InstallPaths& paths);

// <bin>/vantrel-desktop when it is the link an update made and leads to a
// program; none otherwise.
std::optional<std::filesystem::path> stable_program(const InstallPaths& paths);

// What desktop entries start: the stable path once an update has made it,
// else `program`.
std::filesystem::path program_to_start(const InstallPaths& paths, const std::filesystem::path& program);

// At start: removes what the updater left half-done, and only that: leftover
// download folders, unfinished links, and every version folder (a real
// folder under a name the install gives, never a link) that neither
// `current`, `previous` nor `running` (the running program's folder) is; a
// dangling stable link or `current` is mended or removed. A `versions` that
// is a link, and anything else found, is left alone.
void remove_stale_updates(const InstallPaths& paths,
                          const std::optional<std::filesystem::path>& running);

}  // namespace updater
