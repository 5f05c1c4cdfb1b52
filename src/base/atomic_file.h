#pragma once
// Files that are replaced whole: written to a temporary file in the same
// folder, synced, then renamed over the old one, so a reader or a crash never
// sees a half-written file.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The system's text for an errno value, as "Permission denied (os error 13)".
std::string os_error_text(int err);

// Replaces `path` with `bytes`; the new file gets `mode` (0600 by default).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0600);

// Creates the folder and its parents; the folder itself gets `mode`.
Status create_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace base
