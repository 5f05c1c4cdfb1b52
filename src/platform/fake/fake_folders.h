#pragma once
// Folders for tests: whatever the test sets; the private folder is made below
// a folder the test gives.

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/folders.h"

namespace platform {

class FakeFolders : public Folders {
 public:
  std::optional<std::filesystem::path> downloads() override;
  std::optional<std::filesystem::path> home() override;
  base::Result<std::filesystem::path> private_dir() override;

  void set_downloads(std::optional<std::filesystem::path> dir);
  void set_home(std::optional<std::filesystem::path> dir);
  // private_dir() creates and answers this folder; none: it fails.
  void set_private_dir(std::optional<std::filesystem::path> dir);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> downloads_, home_, private_dir_;
};

}  // namespace platform
