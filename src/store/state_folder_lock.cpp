/*
 * Takes a POSIX write lock on the instance lock file inside a state folder, so that one process
 * holds that folder. Each folder taken is remembered in a process-wide set, so a later call for it
 * returns held at once. On success the descriptor stays open. The answer is a Holding: held,
 * another process's pid, or an error text.
 */
#include "store/state_folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "store/program_store.h"

namespace store {
namespace {

// The folders this process holds. Their descriptors are never closed: closing
// any descriptor of the file would drop the lock.
struct Held {
  std::mutex mutex;
  std::set<std::filesystem::path> folders;
};

Held& held() {
  static Held* h = new Held;
  return *h;
}

Holding held_here() {
  Holding h;
  h.held = true;
  return h;
}

Holding held_by(long pid) {
  Holding h;
  h.other_pid = pid;
  return h;
}

Holding unusable(const std::filesystem::path& path, const std::string& why) {
  Holding h;
  h.error = path.string() + " can't be used (" + why + ")";
  return h;
}

}  // namespace

Holding hold_state_folder(const std::filesystem::path& folder) {
  Held& h = held();
  std::lock_guard<std::mutex> l(h.mutex);
  // Normalized only lexically, so "a/./b" and "a/b" count as one folder, but symbolic links and
  // relative spellings are not resolved.
  const std::filesystem::path key = folder.lexically_normal();
  if (h.folders.count(key)) return held_here();
  if (base::Status made = base::create_private_dir(folder); !made)
    return unusable(folder, made.error());
  const std::filesystem::path file = folder / INSTANCE_LOCK_FILE_NAME;
  // O_NOFOLLOW refuses a symbolic link in the lock file's place.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unusable(file, base::os_error_text(errno));
  // The other process may let go between the two calls; then it is tried again.
  for (int tries = 0; tries < 100; ++tries) {
    // A zero start and length lock the whole file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK never waits. When it is refused, F_GETLK asks who holds the lock, and if nobody does
    // by then, the loop tries again.
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
      h.folders.insert(key);
      return held_here();
    }
    int err = errno;
    if (err == EACCES || err == EAGAIN) {
      if (::fcntl(fd, F_GETLK, &lock) == 0) {
        if (lock.l_type == F_UNLCK) continue;
        ::close(fd);
        return held_by(static_cast<long>(lock.l_pid));
      }
      err = errno;
    }
    ::close(fd);
    return unusable(file, base::os_error_text(err));
  }
  ::close(fd);
  // Reached only after 100 tries that each saw the lock dropped in between.
  return unusable(file, base::os_error_text(EAGAIN));
}

Holding hold_state_folder() { return hold_state_folder(program_state_folder()); }

}  // namespace store
