/*
 * Downloads notification pictures over HTTPS and stores each one as a new file in a private
 * folder, pruning old files. fetch_notification_image refuses non-https URLs and stores without a
 * folder. It limits size both through Content-Length in the head callback and through max_body,
 * and it identifies the format from the first bytes. It then creates the folder, prunes stale
 * files and writes the picture under a unique name built from the time and the size.
 * default_image_store points the folder under the private temp home and sets the clock.
 */
#include "notify/images.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/user_dirs.h"
#include "base/wall_clock.h"

namespace notify {
namespace {

namespace fs = std::filesystem;

bool starts_with_bytes(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  // The length check comes first, so a short input simply fails instead of being read past its
  // end.
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

std::optional<std::uint64_t> parse_length(const std::string& text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Empty text, trailing characters and values too large for 64 bits are all rejected, so "12x"
  // gives none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

std::string hex(std::int64_t ms) {
  char buf[32];
  // The milliseconds are written in lowercase hex, so 255 becomes "ff".
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(ms));
  return buf;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried, while a zero-byte write counts as failure so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `bytes` to a new file "<stem>.<ext>", or "<stem>-<n>.<ext>" when
// that name is taken; never replaces a file.
std::optional<std::string> save_new_file(const fs::path& folder, const std::string& stem,
                                         const std::string& ext, std::string_view bytes) {
  constexpr int ATTEMPTS = 1000;
  for (int n = 0; n < ATTEMPTS; ++n) {
    std::string name = stem + (n == 0 ? "" : "-" + std::to_string(n)) + "." + ext;
    fs::path path = folder / name;
    // O_EXCL claims the name atomically, so an existing file is never overwritten, and O_NOFOLLOW
    // refuses a symbolic link as the final path part.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A taken name moves on to the next suffix, so "ff-10.png" becomes "ff-10-1.png". The search
      // stops after 1000 names.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    bool ok = write_all(fd, bytes);
    // A failed close counts as failure even if every write succeeded, and the partial file is
    // removed.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return path.string();
  }
  return std::nullopt;
}

}  // namespace

ImageStore default_image_store() {
  ImageStore store;
  if (auto home = base::private_temp_home()) store.folder = *home / IMAGE_FOLDER_NAME;
  store.now_ms = base::unix_ms_now;
  return store;
}

std::optional<std::string> image_extension(std::string_view b) {
  if (starts_with_bytes(b, "\x89PNG")) return "png";
  if (starts_with_bytes(b, "\xFF\xD8\xFF")) return "jpg";
  if (starts_with_bytes(b, "GIF8")) return "gif";
  // A WebP file needs "RIFF" at 0 and "WEBP" at offset 8, and at least 13 bytes in all.
  if (b.size() >= 13 && starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8))
    return "webp";
  if (starts_with_bytes(b, "BM")) return "bmp";
  return std::nullopt;
}

void prune_notification_images(const fs::path& folder) {
  prune_notification_images(folder, fs::file_time_type::clock::now());
}

void prune_notification_images(const fs::path& folder, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    // The kept image is never pruned.
    if (entry.path().filename() == KEPT_IMAGE_NAME) continue;
    std::error_code time_ec;
    auto modified = fs::last_write_time(entry.path(), time_ec);
    // A file whose time can't be read, or whose time lies after `now`, is left alone.
    if (time_ec || modified > now) continue;
    // Only files strictly older than IMAGE_MAX_AGE are removed; removal errors are ignored.
    if (now - modified > IMAGE_MAX_AGE) {
      std::error_code remove_ec;
      fs::remove(entry.path(), remove_ec);
    }
  }
}

std::optional<std::string> fetch_notification_image(base::HttpClient& client,
                                                    const std::string& url,
                                                    const ImageStore& store) {
  // This scheme check is case-sensitive, unlike is_openable_link.
  if (url.rfind("https://", 0) != 0 || store.folder.empty()) return std::nullopt;

  base::HttpRequest req;
  req.url = url;
  req.follow_redirects = true;
  req.https_only = true;
  req.total_timeout = store.timeout;
  req.connect_timeout = store.timeout;
  req.max_body = IMAGE_SIZE_LIMIT;
  // A non-2xx head, or a declared length above IMAGE_SIZE_LIMIT, is turned down. A missing or
  // unparsable length passes here and is left to max_body.
  req.on_head = [](const base::HttpResponse& head) {
    if (head.status < 200 || head.status > 299) return false;
    auto length = head.header("Content-Length");
    if (length) {
      auto n = parse_length(*length);
      if (n && *n > IMAGE_SIZE_LIMIT) return false;
    }
    return true;
  };
  base::HttpResult res = client.perform(req);
  // The status is checked again because the final answer, after redirects, may differ from what
  // the head callback accepted.
  if (!res.ok() || res->status < 200 || res->status > 299) return std::nullopt;
  const std::string& body = res->body;

  auto ext = image_extension(body);
  if (!ext) return std::nullopt;
  if (!base::create_private_dir(store.folder)) return std::nullopt;
  // Old files are pruned on every picture that is about to be saved.
  prune_notification_images(store.folder);
  // For example, a clock of 255 ms and 1000 bytes give the stem "ff-1000".
  const std::string stem = hex(store.now_ms()) + "-" + std::to_string(body.size());
  return save_new_file(store.folder, stem, *ext, body);
}

}  // namespace notify
