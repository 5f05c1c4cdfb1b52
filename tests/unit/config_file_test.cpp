/*
 * Checks where the settings file lives and how it is saved and loaded. The path comes from
 * XDG_CONFIG_HOME, then HOME, then the user database. A save writes the pretty form with mode 0600
 * and leaves no temporary file behind, including when a write fails halfway, when writers run at
 * once, and when the path is reached through symbolic links. A load falls back to the defaults for
 * a missing, unreadable, rejected, non-regular or oversized file, and the first save afterwards
 * keeps a rejected file as desktop.json.bad. The helpers below read, write, stat and count folder
 * entries, and ScopedEnv restores the environment after each test.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "config/config.h"
#include "temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;

using testing_files::TempDir;

// A read failure becomes a test failure and yields an empty string, so the comparison that follows
// also fails instead of dereferencing an error.
std::string read_all(const fs::path& path) {
  auto r = base::read_file(path);
  EXPECT_TRUE(r.ok()) << path << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::string();
}

// Written with 0644, unlike the 0600 a save sets, so the mode checks show that the save really
// chose its own mode.
void write_raw(const fs::path& path, std::string_view bytes) {
  ASSERT_TRUE(base::write_file_atomic(path, bytes, 0644).ok());
}

// The 07777 mask drops the file-type bits and keeps permissions plus setuid, setgid and sticky, so
// results compare directly with 0700 or 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Hidden entries count too, so a leftover temporary file or .bad copy raises the number.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is captured before the change; a null value unsets the variable instead of
  // setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restoring happens in the destructor, so it also runs when an ASSERT ends the test early.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The expected fallback paths cannot be formed without a database entry for the current user, so
// the run aborts rather than compare against a guess.
fs::path database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (!entry) std::abort();
  return entry->pw_dir;
}

// config_path_for takes both values as arguments. A non-empty absolute XDG path wins. An empty,
// unset or relative one falls back to HOME/.config, and an empty or unset HOME falls back to the
// database home.
TEST(ConfigPath, FollowsXdgThenHomeThenTheUserDatabase) {
  struct Case {
    const char* xdg;
    const char* home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/vantrel/desktop.json"},
      {"/x/conf", nullptr, "/x/conf/vantrel/desktop.json"},
      {"", "/home/u", "/home/u/.config/vantrel/desktop.json"},
      {nullptr, "/home/u", "/home/u/.config/vantrel/desktop.json"},
      // No HOME: the home folder from the user database, never the working folder.
      {nullptr, "", database_home() / ".config/vantrel/desktop.json"},
      {nullptr, nullptr, database_home() / ".config/vantrel/desktop.json"},
      // A relative XDG_CONFIG_HOME is invalid: the file must not move with the
      // working folder (the program would seem signed out when started elsewhere).
      {"rel/conf", "/home/u", "/home/u/.config/vantrel/desktop.json"},
      {"rel/conf", nullptr, database_home() / ".config/vantrel/desktop.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_path_for(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

// config_path reads the real environment and creates the missing parents and the folder with mode
// 0700, but it does not create the file itself.
TEST(ConfigPath, CreatesAPrivateFolderAndSaveConfigWritesThere) {
  TempDir tmp;
  fs::path xdg = tmp.path() / "nested" / "config";
  ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());

  fs::path path = config_path();
  EXPECT_EQ(path, xdg / "vantrel" / "desktop.json");
  ASSERT_TRUE(fs::is_directory(xdg / "vantrel"));
  EXPECT_EQ(mode_of(xdg / "vantrel"), 0700u);
  EXPECT_FALSE(fs::exists(path)) << "nothing is written until a save";

  Config c = default_config();
  c.access_token = "tok";
  // save_config writes to the path that config_path returns, byte-equal to pretty_config and with
  // mode 0600.
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(read_all(path), pretty_config(c));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(ConfigSave, ReplacesTheFileWithThePrettyFormAndLeavesNoTemporaryFile) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  // The old file has an unknown key and a token; the save replaces it wholly rather than merging.
  write_raw(path, "{\"old\": true, \"access_token\": \"x\"}");

  Config c = default_config();
  c.seen_apps = {{"k", "n"}};
  ASSERT_TRUE(save_config_to(c, path).ok());
  EXPECT_EQ(read_all(path), pretty_config(c));
  EXPECT_EQ(mode_of(path), 0600u);
  // A single entry means the temporary file was renamed into place, not left beside it.
  EXPECT_EQ(entries_in(tmp.path()), 1u);
  // Loading back gives an equal Config, so the pretty form round-trips.
  EXPECT_EQ(load_config(path), c);
}

TEST(ConfigSave, FailureWhereTheFileIsAFolderReturnsTheSystemText) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  fs::create_directory(path);
  write_raw(path / "inside", "kept");

  // A folder at the file's path makes the save fail with the EISDIR text, and the folder and its
  // contents stay as they were.
  base::Status s = save_config_to(default_config(), path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), base::os_error_text(EISDIR));
  // The system text carries the errno number in the "(os error N)" form.
  EXPECT_NE(s.error().find("(os error 21)"), std::string::npos) << s.error();
  EXPECT_EQ(read_all(path / "inside"), "kept");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(ConfigSave, FailureWhereTheFolderIsAFileReturnsTheSystemText) {
  TempDir tmp;
  write_raw(tmp.path() / "vantrel", "a file");
  // A regular file where the parent folder should be gives ENOTDIR and is not replaced.
  base::Status s = save_config_to(default_config(), tmp.path() / "vantrel" / "desktop.json");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), base::os_error_text(ENOTDIR));
  EXPECT_EQ(read_all(tmp.path() / "vantrel"), "a file");
}

// A write that fails halfway (here: the file size limit) must not have emptied
// or cut the file already on disk.
TEST(ConfigSave, WriteFailingHalfwayLeavesTheOldFileWhole) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  Config old = default_config();
  old.access_token = "keep-me";
  ASSERT_TRUE(save_config_to(old, path).ok());
  const std::string before = read_all(path);

  Config big = old;
  // 64 KiB of save_dir makes the pretty form far larger than the 4096-byte limit set below.
  big.save_dir = std::string(64 * 1024, 'x');
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Growing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
  // turns the overflow into a write error, EFBIG.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The save runs between setting the small limit and restoring it, and both restores happen
  // before any ASSERT, which could return and leave later tests under the limit.
  base::Status s = save_config_to(big, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), base::os_error_text(EFBIG));
  // The earlier file is byte-for-byte unchanged and still loads with its token.
  EXPECT_EQ(read_all(path), before);
  EXPECT_EQ(entries_in(tmp.path()), 1u) << "the temporary file is removed";
  EXPECT_EQ(load_config(path).access_token, "keep-me");
}

// Two writers changing different fields under the settings lock: the file ends
// up complete and holding both changes.
TEST(ConfigSave, TwoThreadsUnderTheLockLeaveOneCompleteFileWithBothChanges) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  std::mutex settings_lock;
  Config shared = default_config();
  std::string failure;

  // Each writer changes one field and saves while holding the lock, so every save carries the
  // latest value of both fields.
  auto writer = [&](bool tokens) {
    for (int i = 0; i < 50; ++i) {
      std::lock_guard lock(settings_lock);
      if (tokens)
        shared.access_token = "token-" + std::to_string(i);
      else
        shared.seen_apps.push_back({"app" + std::to_string(i), "App " + std::to_string(i)});
      // Only the first error is recorded, and it is recorded under the same lock.
      if (auto s = save_config_to(shared, path); !s && failure.empty()) failure = s.error();
    }
  };
  std::thread a(writer, true);
  std::thread b(writer, false);
  a.join();
  b.join();

  EXPECT_EQ(failure, "");
  auto on_disk = parse_config(read_all(path));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  // The value token-49 and 50 apps are the final values of both writers, so no save overwrote the
  // other's change with stale data.
  EXPECT_EQ(on_disk->access_token, "token-49");
  EXPECT_EQ(on_disk->seen_apps.size(), 50u);
  EXPECT_EQ(*on_disk, shared);
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

// Without a shared lock, writers must still never mix their bytes in one file
// (a fixed temporary name would let them).
TEST(ConfigSave, ConcurrentWritersWithoutALockNeverLeaveAMixedFile) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  Config one = default_config();
  // Large, differently sized configs make the writes long enough to overlap, and any mix of their
  // bytes would fail to parse or match neither.
  one.save_dir = std::string(200 * 1024, 'a');
  Config two = default_config();
  two.notify_cursor = std::string(100 * 1024, 'b');

  auto writer = [&](const Config& c) {
    // Results are ignored: a save may fail under the race, but the file must stay one whole
    // version.
    for (int i = 0; i < 20; ++i) (void)save_config_to(c, path);
  };
  std::thread a(writer, std::cref(one));
  std::thread b(writer, std::cref(two));
  a.join();
  b.join();

  auto on_disk = parse_config(read_all(path));
  ASSERT_TRUE(on_disk.ok()) << on_disk.error();
  // Whichever save renamed last wins.
  EXPECT_TRUE(*on_disk == one || *on_disk == two);
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(ConfigLoad, MissingFileGivesTheDefaultsAndWritesNothing) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  // Loading a missing file creates nothing, and the later save makes no .bad copy because nothing
  // was rejected.
  EXPECT_EQ(load_config(path), default_config());
  EXPECT_EQ(entries_in(tmp.path()), 0u);
  ASSERT_TRUE(save_config_to(default_config(), path).ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "desktop.json.bad"));
}

TEST(ConfigLoad, ReadsAValidFileAndKeepsNoCopy) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  // A media_mode given as {"allow": null} loads as FilterMode::allow; the file is accepted, so
  // saving makes no .bad copy.
  write_raw(path, R"({"access_token": "tok", "media_mode": {"allow": null}})");
  Config c = load_config(path);
  EXPECT_EQ(c.access_token, "tok");
  EXPECT_EQ(c.media_mode, FilterMode::allow);
  ASSERT_TRUE(save_config_to(c, path).ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "desktop.json.bad"));
}

// A rejected file holds the user's tokens: the first save keeps it as
// desktop.json.bad (private), later saves leave that copy alone.
TEST(ConfigLoad, RejectedFileIsKeptAsBadCopyBeforeTheFirstSave) {
  // Rejected forms include the mode as a plain string, a leading byte order mark, trailing text,
  // bytes that are not UTF-8 and a repeated key.
  const std::string rejected[] = {
      "{\"access_token\": \"tok\", \"media_mode\": \"Allow\"}",
      "\xEF\xBB\xBF{\"access_token\": \"tok\"}",
      "{\"access_token\": \"tok\"} trailing",
      "{\"access_token\": \"t\xFF\xFE\"}",  // not UTF-8
      "{\"access_token\": \"tok\", \"access_token\": \"other\"}",
  };
  for (const std::string& bytes : rejected) {
    SCOPED_TRACE(bytes);
    TempDir tmp;
    fs::path path = tmp.path() / "desktop.json";
    fs::path bad = tmp.path() / "desktop.json.bad";
    write_raw(path, bytes);

    // A rejected file loads as the defaults and is left untouched at start.
    EXPECT_EQ(load_config(path), default_config());
    EXPECT_EQ(read_all(path), bytes) << "nothing is written at start";
    EXPECT_FALSE(fs::exists(bad));

    Config first = default_config();
    first.open_links = true;
    ASSERT_TRUE(save_config_to(first, path).ok());
    // The first save copies the rejected bytes to a private .bad before replacing the file.
    EXPECT_EQ(read_all(bad), bytes);
    EXPECT_EQ(mode_of(bad), 0600u);
    EXPECT_EQ(read_all(path), pretty_config(first));

    Config second = first;
    second.open_links = false;
    // The second save finds its own accepted file, so .bad keeps the first rejected bytes.
    ASSERT_TRUE(save_config_to(second, path).ok());
    EXPECT_EQ(read_all(bad), bytes);
    EXPECT_EQ(read_all(path), pretty_config(second));
  }
}

TEST(ConfigLoad, RejectedFileRemovedBeforeTheSaveNeedsNoCopy) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  write_raw(path, "not json");
  EXPECT_EQ(load_config(path), default_config());
  // The rejected file is gone by the time of the save, so there is nothing to keep and no copy
  // appears.
  fs::remove(path);
  ASSERT_TRUE(save_config_to(default_config(), path).ok());
  EXPECT_FALSE(fs::exists(tmp.path() / "desktop.json.bad"));
}

// A file the program cannot read is kept: the save that would replace it
// fails rather than lose the tokens in it.
TEST(ConfigLoad, UnreadableFileIsNeitherReplacedNorCopiedWithoutAnError) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  const std::string original = "{\"access_token\": \"root-owned\"}";
  write_raw(path, original);
  // Mode 0 blocks reading, but root ignores permissions. As root, the folder goes to the nobody
  // user and the child switches to it, so the save cannot fail because of the folder's
  // permissions.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // root reads any file: the reading side runs as another user then.
  const uid_t nobody = 65534;
  bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown(tmp.path().c_str(), nobody, nobody), 0);
  }

  // The checks run in a forked child so the user switch leaves this process alone; the child
  // reports through the exit codes named below.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The gid is dropped before the uid, since once the uid is dropped the process may no longer
    // change its gid.
    if (as_root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
    // An unreadable file must load as the defaults, and the save must then fail rather than
    // replace it.
    if (!(load_config(path) == default_config())) ::_exit(11);
    Config changed = default_config();
    changed.open_links = true;
    if (save_config_to(changed, path).ok()) ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: not the defaults, 12: the save succeeded";
  EXPECT_EQ(read_all(path), original);
  EXPECT_FALSE(fs::exists(tmp.path() / "desktop.json.bad"));
}

// Whatever sits at the settings path, start-up neither blocks nor reads
// without limit; the first save moves or copies it to desktop.json.bad and
// writes a regular file.
TEST(ConfigLoad, FifoDeviceAndOversizedFileAreRejectedWithoutBlocking) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    fs::file_type bad_type;
  };
  // The string holds CONFIG_FILE_LIMIT bytes of padding plus its wrapping, so it is larger than
  // the limit.
  const std::string oversized =
      "{\"access_token\": \"tok\", \"x\": \"" + std::string(CONFIG_FILE_LIMIT, 'a') + "\"}";
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       fs::file_type::symlink},
      {"oversized", [&](const fs::path& p) { write_raw(p, oversized); }, fs::file_type::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path path = tmp.path() / "desktop.json";
    fs::path bad = tmp.path() / "desktop.json.bad";
    c.make(path);
    // Loading returns the defaults without blocking on the fifo or reading /dev/zero without end.
    EXPECT_EQ(load_config(path), default_config());

    Config first = default_config();
    first.open_links = true;
    ASSERT_TRUE(save_config_to(first, path).ok());
    // symlink_status looks at .bad itself: the fifo and the link are moved as they are (not
    // followed), and the oversized regular file is copied with its bytes.
    EXPECT_EQ(fs::symlink_status(bad).type(), c.bad_type);
    if (c.bad_type == fs::file_type::regular) {
      EXPECT_EQ(read_all(bad), oversized);
    }
    // The settings path now holds a regular file, not the old fifo or link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(load_config(path), first);
  }
}

TEST(ConfigLoad, TextAfterANulByteRejectsAndHugeNumbersUnderIgnoredKeysAreAccepted) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    bool accepted;
  };
  // Any byte after a NUL rejects the file, even if it is only the NUL. Out-of-range numbers under
  // ignored keys are accepted, but one in access_token rejects the file.
  const Case cases[] = {
      {"{\"access_token\": \"tok\"}\0garbage"s, false},
      {"{\"access_token\": \"tok\"}\0"s, false},
      {"{\"access_token\": \"tok\", \"later\": 1e400}", true},
      {"{\"later\": [-1" + std::string(400, '9') + ", {\"n\": 2e999}], \"access_token\": \"tok\"}", true},
      {"{\"access_token\": 1e400}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    TempDir tmp;
    fs::path path = tmp.path() / "desktop.json";
    write_raw(path, c.bytes);
    Config loaded = load_config(path);
    // Only an accepted file yields "tok"; the defaults give an empty token.
    EXPECT_EQ(loaded.access_token, c.accepted ? "tok" : "");
    ASSERT_TRUE(save_config_to(loaded, path).ok());
    // A .bad copy appears exactly for the rejected cases.
    EXPECT_EQ(fs::exists(tmp.path() / "desktop.json.bad"), !c.accepted);
  }
}

// A save killed before its rename leaves a private copy of the tokens; the
// next start removes such files and nothing else.
TEST(ConfigLoad, RemovesTemporaryFilesOfKilledSavesOnly) {
  TempDir tmp;
  fs::path path = tmp.path() / "desktop.json";
  const char* stale[] = {"desktop.json.k3j9x0a1bq.tmp", "desktop.json.0000000000.tmp"};
  // Only desktop.json plus ten lowercase letters or digits plus .tmp counts as stale. A short or
  // upper-case middle, another base name, an extra suffix and .bad are kept.
  const char* kept[] = {"desktop.json.bad", "desktop.json.short.tmp", "desktop.json.ABCDEFGHIJ.tmp",
                        "other.json.k3j9x0a1bq.tmp", "desktop.json.k3j9x0a1bq.tmp.old"};
  for (const char* name : stale) write_raw(tmp.path() / name, "{\"access_token\": \"secret\"}");
  for (const char* name : kept) write_raw(tmp.path() / name, "x");
  write_raw(path, "{\"access_token\": \"tok\"}");

  // Loading removes the stale files as a side effect and still reads the real file.
  EXPECT_EQ(load_config(path).access_token, "tok");
  for (const char* name : stale) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(tmp.path() / name)) << name;
}

// A settings file kept in a dotfiles folder and linked: the link stays, its
// target gets the new settings.
TEST(ConfigSave, SavesThroughSymbolicLinksToTheirTarget) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "dotfiles");
  fs::create_directories(tmp.path() / "config");
  fs::path target = tmp.path() / "dotfiles" / "desktop.json";
  fs::path middle = tmp.path() / "dotfiles" / "current.json";
  fs::path path = tmp.path() / "config" / "desktop.json";
  write_raw(target, "{\"access_token\": \"old\"}");
  // The chain is config/desktop.json to ../dotfiles/current.json to desktop.json; each relative
  // target resolves against its own link's folder.
  fs::create_symlink("desktop.json", middle);             // relative, same folder
  fs::create_symlink("../dotfiles/current.json", path);  // relative, another folder

  Config c = load_config(path);
  EXPECT_EQ(c.access_token, "old");
  c.access_token = "new";
  ASSERT_TRUE(save_config_to(c, path).ok());
  // Both links stay links, and the final target receives the pretty form with mode 0600.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::is_symlink(middle));
  EXPECT_EQ(read_all(target), pretty_config(c));
  EXPECT_EQ(mode_of(target), 0600u);
  // The dotfiles folder holds only the target and the middle link, so the temporary file was made
  // in the target's folder and renamed there.
  EXPECT_EQ(entries_in(tmp.path() / "dotfiles"), 2u) << "no temporary file left";
  EXPECT_EQ(entries_in(tmp.path() / "config"), 1u);
  EXPECT_EQ(load_config(path), c);
}

}  // namespace
}  // namespace config
