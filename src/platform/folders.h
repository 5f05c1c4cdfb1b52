#pragma once
// The user's folders: where downloads go, the home folder, and a private
// folder for the program's temporary files.

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace platform {

class Folders {
 public:
  virtual ~Folders() = default;
  // The user's download folder as the desktop names it; none when it names none.
  virtual std::optional<std::filesystem::path> downloads() = 0;
  // The user's home folder; none when unknown.
  virtual std::optional<std::filesystem::path> home() = 0;
  // A folder for temporary files that only this user can enter (mode 0700,
  // owned by the user, never a link), created when missing; an error text
  // when none can be had.
  virtual base::Result<std::filesystem::path> private_dir() = 0;
};

}  // namespace platform
