/*
 * Holds the folder paths a test sets behind one mutex. downloads and home answer what was set,
 * while private_dir creates the set folder through base::create_private_dir on every call.
 */
#include "platform/fake/fake_folders.h"

#include "base/atomic_file.h"

namespace platform {

std::optional<std::filesystem::path> FakeFolders::downloads() {
  std::lock_guard<std::mutex> l(mutex_);
  return downloads_;
}

std::optional<std::filesystem::path> FakeFolders::home() {
  std::lock_guard<std::mutex> l(mutex_);
  return home_;
}

base::Result<std::filesystem::path> FakeFolders::private_dir() {
  std::optional<std::filesystem::path> dir;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The path is copied out so the folder is created without holding the lock.
    dir = private_dir_;
  }
  // An unset folder fails before any filesystem work; a creation failure is passed on as its error
  // text.
  if (!dir) return base::error("no private folder");
  if (auto made = base::create_private_dir(*dir); !made) return base::error(made.error());
  return *dir;
}

void FakeFolders::set_downloads(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> l(mutex_);
  downloads_ = std::move(dir);
}

void FakeFolders::set_home(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> l(mutex_);
  home_ = std::move(dir);
}

void FakeFolders::set_private_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard<std::mutex> l(mutex_);
  private_dir_ = std::move(dir);
}

}  // namespace platform
