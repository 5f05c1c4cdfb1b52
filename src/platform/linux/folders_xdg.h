#pragma once

#include "platform/folders.h"

namespace platform {

// The XDG user folders: downloads from user-dirs.dirs in the configuration
// folder, home from $HOME or the password database, the private folder in
// $XDG_RUNTIME_DIR (else the system's temporary folder) as "vantrel" or
// "vantrel-<uid>".
class XdgFolders : public Folders {
 public:
  std::optional<std::filesystem::path> downloads() override;
  std::optional<std::filesystem::path> home() override;
  base::Result<std::filesystem::path> private_dir() override;
};

// Makes `dir` (its parent must exist) or accepts it when it already is a real
// folder owned by this user; its mode is then set to 0700. Anything else (a
// link, another owner's folder, a file) is refused.
base::Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace platform
