// Start-up: the temporaries that atomic writes killed before their rename
// left in the program's folders are removed, and nothing else.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/leftovers.h"
#include "platform/fake/fake_folders.h"

namespace {

namespace fs = std::filesystem;

// Writes one byte, which creates the file or truncates it.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Leftovers, TemporariesOfEveryAtomicWriteAreRemovedAtStart) {
  char tmpl[] = "/tmp/vantrel-leftovers-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  const fs::path settings = root / "config" / "vantrel";
  const fs::path private_dir = root / "private";
  fs::create_directories(settings);
  fs::create_directories(private_dir);
  // Each stale name is a known file name, a dot, a run of ten characters and ".tmp"; the known
  // name may contain dots itself, as "desktop.json.bad" does.
  const fs::path stale[] = {
      settings / "automations-log.json.k3j9x0a1bq.tmp",
      settings / "desktop.json.0123456789.tmp",
      settings / "desktop.json.bad.abcdefghij.tmp",
      private_dir / "vantrel-ring.wav.zzzzzzzzzz.tmp",
  };
  // Kept: a name the program does not write, a run of only five characters ("short"), and a run
  // with no file name before it.
  const fs::path kept[] = {
      settings / "automations-log.json",
      settings / "desktop.json",
      settings / "notes.ABCDEFGHIJ.tmp",      // not a name of ours
      settings / "desktop.json.short.tmp",
      settings / ".0123456789.tmp",
      private_dir / "vantrel-ring.wav",
  };
  for (const auto& p : stale) touch(p);
  for (const auto& p : kept) touch(p);

  auto folders = std::make_shared<platform::FakeFolders>();
  folders->set_private_dir(private_dir);
  platform::Platform platform;
  platform.folders = folders;
  app::remove_write_leftovers(platform);

  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  fs::remove_all(root);
}

}  // namespace
