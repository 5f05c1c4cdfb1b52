#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/atomic_file.h"
#include "updater/version.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* PARTIAL = ".partial";
constexpr const char* OLD = ".old";

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<fs::path> xdg_dir(const char* xdg, const char* home, const char* fallback) {
  if (xdg && *xdg == '/') return fs::path(xdg);
  if (home && *home == '/') return fs::path(home) / fallback;
  return std::nullopt;
}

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
  while (!name.empty()) {
    const auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Regular files and folders only; links, devices and the like are refused.
base::Status extract(const fs::path& package, const fs::path& into) {
  ArchiveReader in(archive_read_new(), archive_read_free);
  ArchiveWriter out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return base::error("couldn't start the extraction");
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
    if (!name || !safe_member(name))
      return base::error(std::string("the package holds an unsafe name: ") + (name ? name : ""));
    const mode_t type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
      return base::error(std::string("the package holds a link or special file: ") + name);
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return base::error(std::string("couldn't extract ") + name + ": " + archive_error_string(out.get()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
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
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return base::error(std::string("couldn't finish the extraction: ") + archive_error_string(out.get()));
  return base::Status::success();
}

base::Status check_program(const fs::path& program) {
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return base::error(std::string("the package holds no ") + PROGRAM_NAME);
  if ((st.st_mode & S_IXUSR) == 0) return base::error(std::string(PROGRAM_NAME) + " is not executable");
  return base::Status::success();
}

base::Status sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::error("couldn't open " + folder.string() + ": " + base::os_error_text(errno));
  // Every file of the new version lies on this file system.
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::error("couldn't sync " + folder.string() + ": " + base::os_error_text(err));
  return base::Status::success();
}

// Makes `link` a symbolic link to `target` with one rename.
base::Status replace_link(const fs::path& link, const fs::path& target) {
  std::error_code ec;
  if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target && !ec)
    return base::Status::success();
  const fs::path fresh = link.string() + ".new";
  fs::remove(fresh, ec);
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
    const int err = errno;
    fs::remove(fresh, ec);
    return base::error("couldn't point " + link.string() + " at " + target.string() + ": " +
                       base::os_error_text(err));
  }
  return base::Status::success();
}

// Moves `from` to `to`, first moving aside what `to` holds.
base::Status move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path aside = to.string() + OLD;
  fs::remove_all(aside, ec);
  if (fs::exists(fs::symlink_status(to, ec)) && ::rename(to.c_str(), aside.c_str()) != 0)
    return base::error("couldn't move " + to.string() + " aside: " + base::os_error_text(errno));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return base::error("couldn't move the new version into place: " + base::os_error_text(errno));
  fs::remove_all(aside, ec);
  return base::Status::success();
}

}  // namespace

std::optional<InstallPaths> user_install_paths(const char* home, const char* xdg_data_home,
                                               const char* xdg_cache_home) {
  auto data = xdg_dir(xdg_data_home, home, ".local/share");
  auto cache = xdg_dir(xdg_cache_home, home, ".cache");
  if (!data || !cache || !home || *home != '/') return std::nullopt;
  return InstallPaths{*data / PROGRAM_NAME, fs::path(home) / ".local" / "bin",
                      *cache / PROGRAM_NAME / "updates"};
}

base::Result<fs::path> install_package(const fs::path& package, const std::string& version,
                                       const InstallPaths& paths) {
  // The version is a checked semantic version: no "/" and no "..".
  if (!parse_version(version)) return base::error("invalid version: " + version);
  if (!is_gzip(package)) return base::error("the package is not a gzip tarball");

  const fs::path versions = paths.data / "versions";
  if (auto made = base::create_private_dir(versions); !made) return base::error(made.error());
  std::error_code ec;
  const fs::path real_versions = fs::canonical(versions, ec);
  if (ec) return base::error("couldn't resolve " + versions.string() + ": " + ec.message());
  const fs::path partial = real_versions / (version + PARTIAL);
  fs::remove_all(partial, ec);
  if (::mkdir(partial.c_str(), 0700) != 0)
    return base::error("couldn't create " + partial.string() + ": " + base::os_error_text(errno));

  auto fail = [&](std::string why) -> base::Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return base::error(std::move(why));
  };
  if (auto s = extract(package, partial); !s) return fail(s.error());
  if (auto s = check_program(partial / PROGRAM_NAME); !s) return fail(s.error());
  if (auto s = sync_folder(partial); !s) return fail(s.error());

  const fs::path final_dir = real_versions / version;
  if (auto s = move_into_place(partial, final_dir); !s) return fail(s.error());
  if (auto s = sync_folder(real_versions); !s) return base::error(s.error());

  if (auto made = base::create_private_dir(paths.bin, 0755); !made) return base::error(made.error());
  const fs::path current = paths.data / "current";
  if (auto s = replace_link(paths.bin / PROGRAM_NAME, current / PROGRAM_NAME); !s)
    return base::error(s.error());
  if (auto s = replace_link(current, fs::path("versions") / version); !s) return base::error(s.error());
  return final_dir / PROGRAM_NAME;
}

void remove_stale_updates(const InstallPaths& paths, const std::optional<fs::path>& running) {
  std::error_code ec;
  fs::remove_all(paths.downloads, ec);
  const fs::path versions = paths.data / "versions";
  if (!fs::is_directory(versions, ec)) return;

  std::optional<Version> current;
  const fs::path target = fs::read_symlink(paths.data / "current", ec);
  if (!ec) {
    if (auto v = parse_version(target.filename().string())) current = *v;
  }
  struct Installed {
    fs::path path;
    Version version;
  };
  std::vector<Installed> installed;
  for (const auto& entry : fs::directory_iterator(versions, ec)) {
    const std::string name = entry.path().filename().string();
    if (ends_with(name, PARTIAL) || ends_with(name, OLD)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
      continue;
    }
    if (auto v = parse_version(name)) installed.push_back({entry.path(), *v});
  }
  if (!current) return;
  // The one before `current` stays as a way back; older ones go.
  std::optional<Version> previous;
  for (const auto& i : installed) {
    if (compare_versions(i.version, *current) < 0 &&
        (!previous || compare_versions(i.version, *previous) > 0))
      previous = i.version;
  }
  if (!previous) return;
  for (const auto& i : installed) {
    if (compare_versions(i.version, *previous) >= 0) continue;
    std::error_code same;
    if (running && fs::equivalent(i.path, *running, same)) continue;
    std::error_code ignored;
    fs::remove_all(i.path, ignored);
  }
}

}  // namespace updater
