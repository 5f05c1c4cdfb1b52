/*
 * Names received files on disk. While a file downloads it uses a hidden temporary name built from
 * the file name and a tag of the announcement id. When done, it is moved to the first free "stem
 * (n).ext" in the folder without replacing anything. candidate and is_free drive both
 * unique_file_path and rename_to_free_name. file_identity reports a regular file's device, inode
 * and size, and is_part_file_name recognises the temporary-name form.
 */
#include "send/saved_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/utf8.h"
#include "send/file_names.h"

namespace sending {
namespace {

constexpr int RENAME_TRIES = 10000;

// Only "no such file" makes a name free.
bool is_free(const std::filesystem::path& p) {
  struct stat st {};
  // Any other stat failure, such as permission denied, counts as taken, so a name that cannot be
  // checked is never picked.
  return ::stat(p.c_str(), &st) != 0 && errno == ENOENT;
}

// The name itself for n = 0, else "stem (n).ext"; within the file system's 255
// bytes, the stem cut and the extension kept.
std::filesystem::path candidate(const std::filesystem::path& folder, const std::string& name,
                                std::uint32_t n) {
  if (n == 0) return folder / fit_file_name(name, MAX_FILE_NAME_BYTES);
  return folder / fit_file_name(name, MAX_FILE_NAME_BYTES, " (" + std::to_string(n) + ")");
}

}  // namespace

std::filesystem::path unique_file_path(const std::filesystem::path& folder,
                                       const std::string& name) {
  // n = 0 tries the plain name, then "(1)", "(2)" and so on; at UINT32_MAX the candidate is
  // returned even if taken, so the loop always ends.
  for (std::uint32_t n = 0;; ++n) {
    std::filesystem::path p = candidate(folder, name, n);
    if (is_free(p) || n == UINT32_MAX) return p;
  }
}

bool is_image_path(const std::filesystem::path& path) {
  const std::string file = path.filename().string();
  auto dot = file.rfind('.');
  // A dot at position 0 is a hidden name such as ".png" with no stem, not an image.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = file.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return false;
  for (const char* known : {"png", "jpg", "jpeg", "gif", "webp"})
    if (base::ascii_iequals(ext, known)) return true;
  return false;
}

std::string safe_id(const std::string& id) {
  std::string out;
  for (char c : id)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      out += c;
  return out;
}

std::string id_tag(const std::string& id) {
  const std::string reduced = safe_id(id);
  // "abc-1" passes unchanged; "a/b" reduces to "ab", which differs from the id, so it gets "ab~"
  // and a 16-digit hash.
  if (reduced == id && reduced.size() <= MAX_PLAIN_ID_TAG) return reduced;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  // The hash runs over the original bytes, so two ids that reduce to the same safe id still get
  // different tags unless their hashes collide.
  for (unsigned char c : id) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // At most 32 safe characters, "~" and 16 hex digits: 49 bytes at most.
  return reduced.substr(0, MAX_PLAIN_ID_TAG / 2) + "~" + hex;
}

std::string temp_file_name(const std::string& name, const std::string& id) {
  const std::string tag = id_tag(id);
  // The two dots, the tag and the 13-byte suffix are reserved, so only the name part is cut to fit
  // MAX_FILE_NAME_BYTES.
  const std::size_t fixed = 2 + tag.size() + std::string_view(PART_SUFFIX).size();
  return "." + fit_file_name(name, MAX_FILE_NAME_BYTES - fixed) + "." + tag + PART_SUFFIX;
}

bool is_part_file_name(const std::string& file) {
  const std::string_view suffix = PART_SUFFIX;
  // Needs the leading dot, at least two more bytes and the suffix; ".a.b.vantrel-part" passes with
  // "a.b" as the middle.
  if (file.size() <= suffix.size() + 2 || file[0] != '.' ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string_view middle(file.data() + 1, file.size() - 1 - suffix.size());
  // The middle must hold the dot that separates the name from the tag.
  return middle.find('.') != std::string_view::npos;
}

base::Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        const std::string& name,
                                                        const BeforeRename& before) {
  int tries = 0;
  // Only names found free count as tries, capping real rename attempts at 10,000; names already
  // taken are skipped without counting.
  for (std::uint32_t n = 0; n < UINT32_MAX && tries < RENAME_TRIES; ++n) {
    std::filesystem::path to = candidate(folder, name, n);
    if (!is_free(to)) continue;
    ++tries;
    // The callback runs before the rename, so returning false leaves `from` where it was.
    if (before && !before(to)) return base::error("not recorded");
    // With RENAME_NOREPLACE, a file created between is_free and this call makes the rename fail
    // with EEXIST instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    int err = errno;
    if (err == EEXIST) continue;  // taken meanwhile, or a dangling link
    // EINVAL or ENOSYS mean the flag is unsupported; any other error is final.
    if (err != EINVAL && err != ENOSYS) return base::error(base::os_error_text(err));
    // No no-replace rename on this file system: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return base::error(base::os_error_text(errno));
    }
    ::unlink(from.c_str());
    return to;
  }
  // Out of tries or numbers; reported as "file exists".
  return base::error(base::os_error_text(EEXIST));
}

std::string file_identity(const std::filesystem::path& path) {
  struct stat st {};
  // lstat makes a symbolic link give no identity even when it points to a regular file; including
  // the size makes the same inode differ once its length changes.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size);
}

}  // namespace sending
