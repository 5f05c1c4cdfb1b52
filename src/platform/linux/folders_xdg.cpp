#include "platform/linux/folders_xdg.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/user_dirs.h"

namespace platform {

std::optional<std::filesystem::path> XdgFolders::home() {
  const char* env = std::getenv("HOME");
  if (env && *env == '/') return std::filesystem::path(env);
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgFolders::downloads() {
  auto home_dir = home();
  auto config = base::config_home(std::getenv("XDG_CONFIG_HOME"),
                                  home_dir ? home_dir->c_str() : nullptr);
  if (!config) return std::nullopt;
  auto text = base::read_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  return base::xdg_user_dir(*text, "XDG_DOWNLOAD_DIR", home_dir.value_or(""));
}

base::Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return base::error("couldn't make " + dir.string() + ": " + base::os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return base::error("couldn't read " + dir.string() + ": " + base::os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return base::error(dir.string() + " is not a private folder of this user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return base::error("couldn't protect " + dir.string() + ": " + base::os_error_text(errno));
  return dir;
}

base::Result<std::filesystem::path> XdgFolders::private_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    auto dir = ensure_private_dir(std::filesystem::path(runtime) / "vantrel");
    if (dir) return dir;
  }
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return ensure_private_dir(tmp / ("vantrel-" + std::to_string(::geteuid())));
}

}  // namespace platform
