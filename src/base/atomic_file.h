#pragma once
// Files that are replaced whole: written to a temporary file in the same
// folder, synced, then renamed over the old one, so a reader or a crash never
// sees a half-written file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The system's text for an errno value, as "Permission denied (os error 13)".
std::string os_error_text(int err);

// Makes the folder's entries durable (a rename into it, a new file).
Status sync_dir(const std::filesystem::path& dir);

// Replaces `path` with `bytes`; the new file gets `mode` (0600 by default).
// A symbolic link is kept: its final target is replaced instead.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0600);

// Copies the regular file `from` to `to` the same way, in pieces.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                        unsigned mode = 0600);

// Where a write to `path` lands: `path`, or the final target of the
// symbolic links it names (which may not exist yet).
std::filesystem::path write_target(const std::filesystem::path& path);

// Removes the temporary files that writes to `path` left behind when they
// were killed before their rename.
void remove_stale_temporaries(const std::filesystem::path& path);

// The same for every file written atomically into `folder`: each
// "<name>.<random>.tmp" there. For the program's own folders, at start.
void remove_stale_temporaries_in(const std::filesystem::path& folder);

// Creates the folder and its parents; the folder itself gets `mode`.
Status create_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

enum class ReadFailure { missing, refused };

struct SmallFile {
  std::string bytes;
  std::optional<ReadFailure> failure;  // set when `bytes` is not the file
  std::string error;                   // the failure's text
};

// A regular file of at most `limit` bytes, never blocking on a FIFO or a
// device. A missing file (or a link to one) is `missing`; anything else that
// is not such a file is `refused`.
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace base
