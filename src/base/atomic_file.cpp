/*
 * Implements whole-file replacement and guarded reads on POSIX calls. Every write goes through
 * replace_file. It resolves symbolic links to the final target and creates an exclusive temporary
 * "<target>.<10 random chars>.tmp" beside it. It then fills and syncs that file, renames it over
 * the target and syncs the folder. The stale-temporary cleanup relies on that same naming to
 * recognise files left by killed writes. read_small_file accepts only a regular file within a size
 * limit, while read_file takes whatever the path yields.
 */
#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

constexpr std::size_t SUFFIX_LENGTH = 10;
constexpr std::string_view SUFFIX_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view TMP_END = ".tmp";

std::string random_suffix() {
  // One generator per thread, seeded once from random_device, so concurrent writers share no
  // state; each of the 10 characters comes from the 36 letters and digits.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  for (std::size_t i = 0; i < SUFFIX_LENGTH; ++i) s += SUFFIX_CHARS[rng() % SUFFIX_CHARS.size()];
  return s;
}

bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked; the loop resumes after the written part and retries on
  // EINTR, returning false with errno set on any other failure.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Status sync_dir(const std::filesystem::path& dir) {
  // An empty path, the parent of a bare file name, means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  const bool synced = ::fsync(fd) == 0;
  // errno is saved before close can overwrite it.
  const int err = errno;
  ::close(fd);
  if (!synced) return error(os_error_text(err));
  return Status::success();
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::filesystem::path write_target(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // At most 40 hops, so a link loop ends; the walk stops at the first path that is not a link or
  // whose link cannot be read.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) break;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    // A relative link resolves against the link's own folder: dir/a pointing to ../b gives
    // dir/../b.
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

namespace {

// Writes a temporary file next to the target with `fill`, then renames it
// over the target.
template <class Fill>
Status replace_file(const std::filesystem::path& path, unsigned mode, Fill fill) {
  std::filesystem::path target = write_target(path);
  std::filesystem::path tmp = target;
  tmp += "." + random_suffix() + std::string(TMP_END);
  // O_EXCL refuses an existing name, so a clash fails instead of writing into some other file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return error(os_error_text(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Status(error(os_error_text(err)));
  };
  // open's mode is reduced by the umask; fchmod sets exactly `mode`.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  // fill returns 0 or the errno of its failure; on failure the temporary is closed and removed and
  // the target stays as it was.
  if (int err = fill(fd); err != 0) return fail(err);
  // Syncing before the rename keeps the target name from ever pointing at content that is not yet
  // on disk.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return error(os_error_text(err));
  }
  // The temporary sits in the target's own folder, so the rename stays on one filesystem and swaps
  // the file in one step.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return error(os_error_text(err));
  }
  (void)sync_dir(target.parent_path());
  return Status::success();
}

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return replace_file(path, mode, [&](int fd) { return write_all(fd, bytes) ? 0 : errno; });
}

Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                        unsigned mode) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; a source that is not a regular file is
  // refused with EINVAL.
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return error(os_error_text(errno));
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(in);
    return error(os_error_text(err));
  }
  // Streams in 64 KiB pieces through write_all; `in` stays open until the replacement has
  // finished.
  Status s = replace_file(to, mode, [&](int fd) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return 0;
      if (!write_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
    }
  });
  ::close(in);
  return s;
}

namespace {

// Whether `name` is a temporary of an atomic write: "<prefix><random>.tmp",
// with a prefix that ends in "." and is not only that.
bool is_write_temporary(std::string_view name, std::string_view prefix) {
  // Example: prefix "config.json." (12 chars) needs a name of exactly 12 + 10 + 4 = 26 chars.
  if (name.size() != prefix.size() + SUFFIX_LENGTH + TMP_END.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(TMP_END)) return false;
  std::string_view suffix = name.substr(prefix.size(), SUFFIX_LENGTH);
  return suffix.find_first_not_of(SUFFIX_CHARS) == std::string_view::npos;
}

// Removes the files of `folder` (never folders) whose name passes `matches`.
template <class Matches>
void remove_files_in(const std::filesystem::path& folder, Matches matches) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  // An error opening or advancing the listing ends the scan quietly; removal errors are ignored
  // file by file.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!matches(it->path().filename().string())) continue;
    std::error_code gone;
    if (!it->is_directory(gone)) std::filesystem::remove(it->path(), gone);
  }
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& path) {
  std::filesystem::path target = write_target(path);
  std::string prefix = target.filename().string() + ".";
  remove_files_in(target.parent_path(),
                  [&](const std::string& name) { return is_write_temporary(name, prefix); });
}

void remove_stale_temporaries_in(const std::filesystem::path& folder) {
  remove_files_in(folder, [](const std::string& name) {
    constexpr std::size_t tail = SUFFIX_LENGTH + TMP_END.size();
    // The prefix is everything before the random part and must end in a dot with at least one
    // character before it; the shortest match is 16 chars: one character, the dot, 10 random chars
    // and ".tmp".
    if (name.size() < tail + 2 || name[name.size() - tail - 1] != '.') return false;
    return is_write_temporary(name, std::string_view(name).substr(0, name.size() - tail));
  });
}

Status create_private_dir(const std::filesystem::path& dir, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return error(os_error_text(ec.value()));
  // Only the last folder gets `mode`; parents created here keep the umask's default.
  if (::chmod(dir.c_str(), mode) != 0) return error(os_error_text(errno));
  return Status::success();
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit) {
  SmallFile out;
  auto fail = [&](ReadFailure kind, int err) {
    out.bytes.clear();
    out.failure = kind;
    out.error = os_error_text(err);
    return out;
  };
  // Non-blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only ENOENT counts as missing, which also covers a link to a missing file; any other open
  // error is refused.
  if (fd < 0) return fail(errno == ENOENT ? ReadFailure::missing : ReadFailure::refused, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return fail(ReadFailure::refused, err);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(ReadFailure::refused, err);
    }
    if (n == 0) break;
    // Checked before appending: with limit 100, a 101-byte file fails with EFBIG and returns no
    // bytes.
    if (out.bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return fail(ReadFailure::refused, EFBIG);
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // Reads to end of file with no size limit, retrying reads interrupted by EINTR.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return error(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace base
