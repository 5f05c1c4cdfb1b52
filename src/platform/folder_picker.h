#pragma once
// The desktop's folder chooser.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows a folder chooser with this title and waits for the user: the chosen
  // local folder, none when cancelled, or an error text (a choice that is no
  // local folder, no display). Never call it on the main thread: the chooser
  // runs there while the caller waits.
  virtual base::Result<std::optional<std::filesystem::path>> pick_folder(
      const std::string& title) = 0;
};

}  // namespace platform
