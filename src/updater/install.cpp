/*
 * Installs a downloaded gzip tarball as a new version folder under the data folder, switches the
 * `current`, `previous` and stable links to it, and clears what an interrupted install or download
 * left behind. install_package checks the version and the gzip magic, then makes a fresh folder.
 * It extracts the package with each member checked, verifies the program, syncs and runs the
 * trial; only then does it call switch_links. switch_links records the old link targets in an
 * Installed, which switch_back uses to restore them. Each link is first made under a ".new" name
 * and then renamed over the old one, so remove_stale_updates only has to delete leftover ".new"
 * links, orphaned version folders and download folders.
 */
#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "base/atomic_file.h"
#include "updater/version.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Suffix of a link being prepared before its rename; the ".old" below is only recognised as
// something left by an earlier form of the install.
constexpr const char* NEW = ".new";
constexpr const char* OLD = ".old";

// An XDG value counts only when it is absolute; otherwise the fallback under an absolute home is
// used. For example, XDG_DATA_HOME="data" with HOME="/home/u" gives /home/u/.local/share, and a
// relative or missing home gives none.
std::optional<fs::path> xdg_dir(const char* xdg, const char* home, const char* fallback) {
  if (xdg && *xdg == '/') return fs::path(xdg);
  if (home && *home == '/') return fs::path(home) / fallback;
  return std::nullopt;
}

// Only the first two bytes are read, and a file that can't be opened or is shorter counts as not
// gzip; libarchive checks the whole format again in extract.
bool is_gzip(const fs::path& package) {
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[2] = {};
  const ssize_t n = ::read(fd, magic, 2);
  ::close(fd);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// A member name that stays inside the folder: relative, no "..".
bool safe_member(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // Compares whole "/"-separated components, so "a/../b" fails on its second component while
  // "a/..b" and "a//b" pass.
  while (!name.empty()) {
    const auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    // With no slash left, the substr above already took the last component, so the walk ends.
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Regular files and folders only; links, devices and the like are refused.
base::Status extract(const fs::path& package, const fs::path& into) {
  // The unique_ptrs free the reader and writer on every return path below.
  ArchiveReader in(archive_read_new(), archive_read_free);
  ArchiveWriter out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return base::error("couldn't start the extraction");
  // Only a gzip-compressed tar is accepted; anything else fails at the first header.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // The members' names are checked above and then placed under `into`, an
  // absolute path without links; libarchive refuses ".." and any link on the way.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
    return base::error(std::string("couldn't open the package: ") + archive_error_string(in.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return base::error(std::string("couldn't read the package: ") + archive_error_string(in.get()));
    const char* name = archive_entry_pathname(entry);
    // One bad name ends the whole extraction, and install_package's fail then removes the
    // half-filled folder.
    if (!name || !safe_member(name))
      return base::error(std::string("the package holds an unsafe name: ") + (name ? name : ""));
    const mode_t type = archive_entry_filetype(entry);
    // A hard link entry can carry the regular-file type, so archive_entry_hardlink is checked as
    // well as the type.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
      return base::error(std::string("the package holds a link or special file: ") + name);
    // The member is re-rooted under `into`, which is absolute, so placement doesn't depend on the
    // working directory; with NO_OVERWRITE, a member name that repeats fails at the header write.
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return base::error(std::string("couldn't extract ") + name + ": " + archive_error_string(out.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Each block is written at its own offset, so gaps in a sparse member stay gaps on disk.
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK)
        return base::error(std::string("couldn't read the package: ") + archive_error_string(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return base::error(std::string("couldn't extract ") + name + ": " + archive_error_string(out.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return base::error(std::string("couldn't extract ") + name + ": " + archive_error_string(out.get()));
  }
  // Closing the writer can still fail after every entry succeeded, so its result is checked too.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return base::error(std::string("couldn't finish the extraction: ") + archive_error_string(out.get()));
  return base::Status::success();
}

// lstat is used so that a link bearing the program's name is refused; only the owner's execute bit
// is required.
base::Status check_program(const fs::path& program) {
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return base::error(std::string("the package holds no ") + PROGRAM_NAME);
  if ((st.st_mode & S_IXUSR) == 0) return base::error(std::string(PROGRAM_NAME) + " is not executable");
  return base::Status::success();
}

// syncfs flushes the whole file system holding `folder`, not just that folder.
base::Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::error("couldn't open " + folder.string() + ": " + base::os_error_text(errno));
  // Every file of the new version lies on this file system.
  const int rc = ::syncfs(fd);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::error("couldn't sync " + folder.string() + ": " + base::os_error_text(err));
  return base::Status::success();
}


// A folder itself, not a link to one.
bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Exactly six ASCII letters or digits, the shape of the tail that mkdtemp gives the version and
// download folders; for example, "1.2.0_a9Kx0Q" has the tail "a9Kx0Q".
bool is_mkdtemp_tail(std::string_view tail) {
  return tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// A name the install gives a version's folder: the version, or the version,
// "_" and 6 random characters; earlier forms of the install also left
// "<name>.old" and "<name>.partial".
bool is_version_folder_name(std::string_view name) {
  // At most one earlier suffix is stripped, so "1.2.0_a9Kx0Q.old" becomes "1.2.0_a9Kx0Q" and then
  // "1.2.0".
  for (std::string_view earlier : {std::string_view(OLD), std::string_view(".partial")})
    if (name.ends_with(earlier)) {
      name.remove_suffix(earlier.size());
      break;
    }
  // When there is an underscore, the text after the last one must be a mkdtemp tail, or the name
  // is not treated as a version folder.
  if (const auto underscore = name.rfind('_'); underscore != std::string_view::npos) {
    if (!is_mkdtemp_tail(name.substr(underscore + 1))) return false;
    name = name.substr(0, underscore);
  }
  // Whatever remains must parse as a version; any other entry in `versions` is left alone by the
  // clean-up.
  return parse_version(name).ok();
}

// Removes the download folders (update-XXXXXX) a download killed half-way
// left in `downloads`, then the folder itself when nothing else is in it.
void remove_stale_downloads(const fs::path& downloads) {
  // A missing downloads folder, or one that is a link, is left untouched.
  if (!is_real_folder(downloads)) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(downloads, ec)) {
    const std::string name = entry.path().filename().string();
    const bool ours = name.starts_with(DOWNLOAD_PREFIX) &&
                      is_mkdtemp_tail(std::string_view(name).substr(DOWNLOAD_PREFIX.size()));
    // Only real folders named DOWNLOAD_PREFIX plus six characters, such as "update-Ab3xY9", are
    // removed. The rmdir after the loop fails harmlessly while anything else remains in the
    // folder.
    if (!ours || !is_real_folder(entry.path())) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
  ::rmdir(downloads.c_str());
}

// The folder name a link in the data folder holds ("versions/<name>"); none
// when there is no such link.
std::optional<std::string> link_name(const fs::path& link) {
  // Only a relative target of the form "versions/<name>" counts: "versions/1.2.0" gives "1.2.0",
  // but "/x/versions/1.2.0" has the parent "/x/versions" and gives none.
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec || target.parent_path() != "versions" || target.filename().empty()) return std::nullopt;
  return target.filename().string();
}

// Makes `link` a symbolic link to `target` with one rename; `made` is told
// between the two.
base::Status set_link(const fs::path& link, const fs::path& target, const std::function<void()>& made) {
  std::error_code ec;
  // When the link already points at `target`, nothing is renamed and `made` is not called.
  if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target && !ec)
    return base::Status::success();
  // For example, "current" becomes "current.new". Any leftover from a killed run is removed first,
  // because symlink won't replace an existing name.
  const fs::path fresh = link.string() + NEW;
  fs::remove(fresh, ec);
  if (::symlink(target.c_str(), fresh.c_str()) != 0)
    return base::error("couldn't make " + fresh.string() + ": " + base::os_error_text(errno));
  // `made` runs while both names exist, which is the window a kill could hit.
  if (made) made();
  // rename replaces the link in one step, so a reader sees either the old target or the new one;
  // on failure the ".new" link is removed.
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const int err = errno;
    fs::remove(fresh, ec);
    return base::error("couldn't point " + link.string() + " at " + target.string() + ": " +
                       base::os_error_text(err));
  }
  return base::Status::success();
}

// Points `link` at versions/<name>, or removes it when there is no name.
void restore_link(const fs::path& link, const std::optional<std::string>& name) {
  // This is a best-effort undo whose errors are ignored; with no name, the link is removed, as it
  // did not exist before.
  std::error_code ec;
  if (name)
    (void)set_link(link, fs::path("versions") / *name, nullptr);
  else
    fs::remove(link, ec);
}

// A new, empty folder for `version` under `versions`: the version's own name
// when free, else the version and 6 random characters.
base::Result<fs::path> new_version_folder(const fs::path& versions, const std::string& version) {
  const fs::path plain = versions / version;
  // The version's own name is tried first, with mode 0700. If "1.2.0" is taken, the folder becomes
  // something like "1.2.0_Xy12ab".
  if (::mkdir(plain.c_str(), 0700) == 0) return plain;
  if (errno != EEXIST)
    return base::error("couldn't create " + plain.string() + ": " + base::os_error_text(errno));
  // mkdtemp fills in the XXXXXX within this string's buffer, so `pattern` names the created folder
  // afterwards.
  std::string pattern = (versions / (version + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return base::error("couldn't create a folder for " + version + ": " + base::os_error_text(errno));
  return fs::path(pattern);
}

// The name of the folder under `versions` that holds `program`; none when it
// lies elsewhere.
std::optional<std::string> version_folder_of(const fs::path& versions, const fs::path& program) {
  std::error_code ec;
  // weakly_canonical resolves links, so a program started through current/<program> maps to its
  // real versions/<name>. The folder must be a direct child of the canonical `versions`.
  const fs::path folder = fs::weakly_canonical(program, ec).parent_path();
  if (ec || folder.parent_path() != fs::weakly_canonical(versions, ec) || ec) return std::nullopt;
  return folder.filename().string();
}

// The target passes through `current`, so the stable link follows every later switch of `current`
// without being rewritten.
fs::path stable_target(const InstallPaths& paths) { return paths.data / "current" / PROGRAM_NAME; }

// Only a link whose text equals stable_target exactly counts, so a file or link the user placed
// there never does.
bool is_updater_link(const InstallPaths& paths) {
  std::error_code ec;
  return fs::is_symlink(paths.bin / PROGRAM_NAME, ec) &&
         fs::read_symlink(paths.bin / PROGRAM_NAME, ec) == stable_target(paths) && !ec;
}

// Makes the stable path where nothing has that name: true when it was made.
base::Result<bool> make_stable_link(const InstallPaths& paths) {
  if (auto made = base::create_private_dir(paths.bin, 0755); !made) return base::error(made.error());
  const fs::path link = paths.bin / PROGRAM_NAME;
  // symlink never replaces anything; EEXIST leaves the existing name as it is.
  if (::symlink(stable_target(paths).c_str(), link.c_str()) == 0) return true;
  if (errno == EEXIST) return false;  // the updater's link, or the user's own file
  return base::error("couldn't make " + link.string() + ": " + base::os_error_text(errno));
}

// The switch from the old links to the new folder `name`.
base::Result<Installed> switch_links(const fs::path& program, const std::string& name,
                                     const fs::path& versions, const InstallPaths& paths,
                                     const InstallOptions& options) {
  auto reached = [&](InstallStep step) {
    if (options.reached) options.reached(step);
  };
  Installed installed;
  installed.program = program;
  // The old targets are read before any change, so that failures here and switch_back can restore
  // them.
  installed.old_current = link_name(paths.data / "current");
  installed.old_previous = link_name(paths.data / "previous");
  std::optional<std::string> way_back;
  // The running program's folder wins. For example, when the program runs from versions/1.1.0
  // while `current` already names 1.2.0, `previous` becomes 1.1.0.
  if (options.running) way_back = version_folder_of(versions, *options.running);
  if (!way_back) way_back = installed.old_current;

  // With no way back, or one that `previous` already names, `previous` is left as it is and
  // previous_made is not reported.
  if (way_back && way_back != installed.old_previous) {
    if (auto s = set_link(paths.data / "previous", fs::path("versions") / *way_back,
                          [&] { reached(InstallStep::previous_made); });
        !s)
      return base::error(s.error());
  }
  reached(InstallStep::previous_switched);
  if (auto s = set_link(paths.data / "current", fs::path("versions") / name,
                        [&] { reached(InstallStep::current_made); });
      !s) {
    // Only `previous` has changed at this point; the new folder is removed by the caller's fail.
    restore_link(paths.data / "previous", installed.old_previous);
    return base::error(s.error());
  }
  reached(InstallStep::current_switched);
  auto made = make_stable_link(paths);
  if (!made) {
    // switch_back restores both links and removes the new folder, so the caller's fail then finds
    // that folder already gone.
    switch_back(installed, paths);
    return base::error(made.error());
  }
  // This is true only when this install created the link, so switch_back never removes a link the
  // install didn't make.
  installed.made_stable_link = *made;
  reached(InstallStep::stable_link_made);
  return installed;
}

}  // namespace

// For example, with HOME=/home/u and no XDG values, this gives /home/u/.local/share/<program>,
// /home/u/.local/bin and /home/u/.cache/<program>/updates. `bin` always lies under home, so a
// missing or relative HOME gives none even when the XDG values are absolute.
std::optional<InstallPaths> user_install_paths(const char* home, const char* xdg_data_home,
                                               const char* xdg_cache_home) {
  auto data = xdg_dir(xdg_data_home, home, ".local/share");
  auto cache = xdg_dir(xdg_cache_home, home, ".cache");
  if (!data || !cache || !home || *home != '/') return std::nullopt;
  return InstallPaths{*data / PROGRAM_NAME, fs::path(home) / ".local" / "bin",
                      *cache / PROGRAM_NAME / "updates"};
}

base::Result<Installed> install_package(const fs::path& package, const std::string& version,
                                        const InstallPaths& paths, const InstallOptions& options) {
  // The version is a checked semantic version: no "/" and no "..".
  if (!parse_version(version)) return base::error("invalid version: " + version);
  // This cheap check comes before any folder is made.
  if (!is_gzip(package)) return base::error("the package is not a gzip tarball");

  const fs::path versions = paths.data / "versions";
  if (auto made = base::create_private_dir(versions); !made) return base::error(made.error());
  std::error_code ec;
  // Working with the canonical path keeps the new folder and version_folder_of comparing real
  // paths.
  const fs::path real_versions = fs::canonical(versions, ec);
  if (ec) return base::error("couldn't resolve " + versions.string() + ": " + ec.message());
  auto folder = new_version_folder(real_versions, version);
  if (!folder) return base::error(folder.error());
  if (options.reached) options.reached(InstallStep::unpacking);

  // Only the new folder is removed; no link changes before switch_links.
  auto fail = [&](std::string why) -> base::Result<Installed> {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return base::error(std::move(why));
  };
  const fs::path program = *folder / PROGRAM_NAME;
  if (auto s = extract(package, *folder); !s) return fail(s.error());
  if (auto s = check_program(program); !s) return fail(s.error());
  // The sync comes before the trial and the link switch, so a crash after the switch cannot leave
  // `current` naming files that aren't yet on disk.
  if (auto s = sync_folder(*folder); !s) return fail(s.error());
  if (options.reached) options.reached(InstallStep::unpacked);
  if (options.trial) {
    if (auto s = options.trial(program, version); !s) return fail(s.error());
  }
  if (options.reached) options.reached(InstallStep::tried);

  // The folder's own name may carry a mkdtemp tail, and that is what the links store.
  auto switched = switch_links(program, folder->filename().string(), real_versions, paths, options);
  if (!switched) return fail(switched.error());
  // Syncing the data folder makes the renames durable; if it fails, switch_back undoes the links
  // and removes the new folder.
  if (auto s = sync_folder(paths.data); !s) {
    switch_back(*switched, paths);
    return base::error(s.error());
  }
  return switched;
}

void switch_back(const Installed& installed, const InstallPaths& paths) {
  restore_link(paths.data / "current", installed.old_current);
  restore_link(paths.data / "previous", installed.old_previous);
  std::error_code ec;
  // The stable link is removed only when this install made it and it is still the updater's link.
  if (installed.made_stable_link && is_updater_link(paths)) fs::remove(paths.bin / PROGRAM_NAME, ec);
  // The program's parent is the new version folder.
  fs::remove_all(installed.program.parent_path(), ec);
}

std::optional<fs::path> stable_program(const InstallPaths& paths) {
  const fs::path link = paths.bin / PROGRAM_NAME;
  // access follows the link through `current` to the program, so a broken chain gives none.
  if (!is_updater_link(paths) || ::access(link.c_str(), X_OK) != 0) return std::nullopt;
  return link;
}

fs::path program_to_start(const InstallPaths& paths, const fs::path& program) {
  return stable_program(paths).value_or(program);
}

void remove_stale_updates(const InstallPaths& paths, const std::optional<fs::path>& running) {
  remove_stale_downloads(paths.downloads);
  std::error_code ec;
  for (const char* link : {"current", "previous"}) {
    // These are the ".new" links left when set_link was killed between symlink and rename.
    const fs::path fresh = paths.data / (std::string(link) + NEW);
    if (fs::is_symlink(fresh, ec)) fs::remove(fresh, ec);
  }
  const fs::path versions = paths.data / "versions";
  const fs::path current = paths.data / "current";
  const fs::path previous = paths.data / "previous";
  // `current` is mended only when it is a link or absent; a real file or folder named `current` is
  // left alone.
  auto ours_or_absent = [&ec](const fs::path& link) {
    return fs::is_symlink(link, ec) || !fs::exists(fs::symlink_status(link, ec));
  };

  // A version moved aside by an earlier form of the install and never moved back.
  if (auto name = link_name(current); name && !fs::exists(fs::symlink_status(versions / *name, ec)) &&
                                       is_real_folder(versions / (*name + OLD)))
    fs::rename(versions / (*name + OLD), versions / *name, ec);
  // A `previous` that doesn't name an existing versions/<name> is removed first, so the fallback
  // for `current` below only ever uses a valid `previous`.
  if (fs::is_symlink(previous, ec))
    if (auto name = link_name(previous); !name || !fs::is_directory(versions / *name, ec))
      fs::remove(previous, ec);
  if (ours_or_absent(current))
    if (auto name = link_name(current); !name || !fs::is_directory(versions / *name, ec)) {
      // Never without a version to start while there is one to go back to.
      if (auto back = link_name(previous))
        (void)set_link(current, fs::path("versions") / *back, nullptr);
      else
        fs::remove(current, ec);
    }
  // exists follows the link, so only a dangling updater link is removed.
  if (fs::is_symlink(paths.bin / PROGRAM_NAME, ec) && is_updater_link(paths) &&
      !fs::exists(paths.bin / PROGRAM_NAME, ec))
    fs::remove(paths.bin / PROGRAM_NAME, ec);
  // An earlier form of the install made the stable link through this name.
  const fs::path old_fresh = paths.bin / (std::string(PROGRAM_NAME) + NEW);
  // The old ".new" name is removed only when it points at the stable target.
  if (fs::is_symlink(old_fresh, ec) && fs::read_symlink(old_fresh, ec) == stable_target(paths))
    fs::remove(old_fresh, ec);

  // A `versions` that is a link is someone else's: nothing in it is touched.
  if (!is_real_folder(versions)) return;
  // The names to keep are read after the mending above, so they reflect the repaired links.
  const auto keep_current = link_name(current);
  const auto keep_previous = link_name(previous);
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    // A link that is absent gives nullopt, which never equals a name.
    if (name == keep_current || name == keep_previous) continue;
    if (!is_version_folder_name(name) || !is_real_folder(entry.path())) continue;
    std::error_code same;
    // equivalent compares by file identity, so a path through a link still matches; a failed
    // comparison counts as not the same, and the folder is then removed.
    if (running && fs::equivalent(entry.path(), *running, same)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace updater
