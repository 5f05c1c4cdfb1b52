// The per-user install from gzip tarballs made at test time, and the clean-up
// at start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "updater/install.h"
#include "updater_support.h"

namespace {

using namespace updater_test;
namespace fs = std::filesystem;

// Each test runs on a fresh fixture, so each gets its own home_ and all three install folders sit
// under it.
class UpdaterInstall : public ::testing::Test {
 protected:
  // Builds the paths anew from home_ on each call, in the field order data, bin, downloads, so
  // tests can call paths() again and again and compare the results directly.
  updater::InstallPaths paths() const {
    return {home_ / "data/vantrel-desktop", home_ / "bin", home_ / "cache/updates"};
  }
  // The archive is written into home_ itself, beside the install folders and not inside them, so a
  // package never lands among the versions it is installed into.
  fs::path tarball(const std::string& name, const std::vector<Member>& members) {
    const fs::path p = home_ / name;
    make_tarball(p, members);
    return p;
  }
  // The output of a program run through the shell.
  static std::string output_of(const fs::path& program) {
    std::string out;
    // The path is shell-quoted so it reaches the shell as one word; if popen fails the result is
    // an empty string, which makes the output expectations fail instead of crashing the test.
    FILE* f = ::popen(shell_quote(program.string()).c_str(), "r");
    if (!f) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    return out;
  }
  // Uses the error_code overload, so a missing versions folder gives an empty list instead of
  // throwing; the tests rely on this after everything has been removed. The sort makes comparisons
  // independent of directory order.
  std::vector<std::string> versions_folder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(paths().data / "versions", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home_;
};

TEST_F(UpdaterInstall, InstallsVersionsSideBySideAndSwapsCurrent) {
  auto first = updater::install_package(tarball("a.tar.gz", program_members("0.7.0")), "0.7.0", paths());
  ASSERT_TRUE(first.ok()) << first.error();
  // The program is reported by its canonical path, through no links, inside its own version
  // folder.
  EXPECT_EQ(first->program, fs::canonical(paths().data / "versions/0.7.0/vantrel-desktop"));
  // `current` is a relative link into versions/, while the stable link in bin is absolute and goes
  // through `current`. Swapping `current` alone therefore changes what the stable link starts.
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.7.0"));
  EXPECT_EQ(fs::read_symlink(paths().bin / "vantrel-desktop"), paths().data / "current/vantrel-desktop");
  // Running through the stable link proves that the chain bin link, then `current`, then the
  // version folder resolves to an executable script.
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "0.7.0\n");
  EXPECT_EQ(read_all(paths().data / "versions/0.7.0/share/readme.txt"), "version 0.7.0\n");

  auto second = updater::install_package(tarball("b.tar.gz", program_members("0.8.0-rc.1")), "0.8.0-rc.1", paths());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.8.0-rc.1"));
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "0.8.0-rc.1\n");
  // `previous` takes over whatever `current` pointed at before the swap.
  EXPECT_EQ(fs::read_symlink(paths().data / "previous"), fs::path("versions/0.7.0"));
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.7.0", "0.8.0-rc.1"}));

  // The same version again goes into a folder of its own; the working one is
  // never moved and stays as the way back.
  auto again = updater::install_package(tarball("c.tar.gz", {{"vantrel-desktop", "#!/bin/sh\necho again\n", 0700}}),
                                        "0.8.0-rc.1", paths());
  ASSERT_TRUE(again.ok()) << again.error();
  // The stable path now runs the reinstalled copy, not the earlier 0.8.0-rc.1 folder.
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "again\n");
  EXPECT_EQ(fs::read_symlink(paths().data / "previous"), fs::path("versions/0.8.0-rc.1"));
  EXPECT_EQ(read_all(paths().data / "versions/0.8.0-rc.1/share/readme.txt"), "version 0.8.0-rc.1\n");
  const auto names = versions_folder();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions") / names[2]);
  // The third folder is the version name followed by "_" and a suffix. It sorts last: "0.7.0"
  // comes before every "0.8..." name, and "0.8.0-rc.1" is a prefix of the suffixed name, so the
  // shorter name sorts first.
  EXPECT_EQ(names[2].rfind("0.8.0-rc.1_", 0), 0u) << names[2];
}

TEST_F(UpdaterInstall, AProgramInstalledByHandAtTheStablePathIsLeftAlone) {
  const auto p = paths();
  fs::create_directories(p.bin);
  // A regular file, not a link, stands at the stable path before anything is installed.
  write_all(p.bin / "vantrel-desktop", "#!/bin/sh\necho by hand\n");
  fs::permissions(p.bin / "vantrel-desktop", fs::perms(0755));

  auto installed = updater::install_package(tarball("a.tar.gz", program_members("0.7.0")), "0.7.0", p);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // The installer refuses to replace a file it did not make, and reports this through
  // made_stable_link.
  EXPECT_FALSE(installed->made_stable_link);
  EXPECT_FALSE(fs::is_symlink(p.bin / "vantrel-desktop"));
  EXPECT_EQ(output_of(p.bin / "vantrel-desktop"), "by hand\n");
  EXPECT_EQ(fs::read_symlink(p.data / "current"), fs::path("versions/0.7.0"));
  // Desktop entries then start the new version itself, not the file by hand.
  EXPECT_EQ(updater::stable_program(p), std::nullopt);
  EXPECT_EQ(updater::program_to_start(p, installed->program), installed->program);

  // Going back leaves it alone too.
  updater::switch_back(*installed, p);
  EXPECT_EQ(output_of(p.bin / "vantrel-desktop"), "by hand\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.data / "current")));
  EXPECT_TRUE(versions_folder().empty());
}

TEST_F(UpdaterInstall, DesktopEntriesStartTheStablePathOnlyWhenTheUpdaterMadeIt) {
  const auto p = paths();
  const fs::path running = "/usr/lib/vantrel/vantrel-desktop";
  // With nothing installed, program_to_start returns the running program it was given.
  EXPECT_EQ(updater::program_to_start(p, running), running);  // nothing installed

  auto installed = updater::install_package(tarball("a.tar.gz", program_members("0.7.0")), "0.7.0", p);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed->made_stable_link);
  // Once the updater owns the stable link, both the new program and an unrelated running one
  // resolve to the stable path.
  EXPECT_EQ(updater::program_to_start(p, installed->program), p.bin / "vantrel-desktop");
  EXPECT_EQ(updater::program_to_start(p, running), p.bin / "vantrel-desktop");

  // A stable link that leads nowhere starts nothing.
  fs::remove(p.data / "current");
  EXPECT_EQ(updater::program_to_start(p, running), running);
  // Going back from the first install removes the link it made.
  fs::create_directory_symlink("versions/0.7.0", p.data / "current");
  updater::switch_back(*installed, p);
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.bin / "vantrel-desktop")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.data / "current")));
}

TEST_F(UpdaterInstall, ANewVersionThatFailsItsTrialSwitchesNothing) {
  ASSERT_TRUE(updater::install_package(tarball("a.tar.gz", program_members("0.7.0")), "0.7.0", paths()).ok());
  updater::InstallOptions options;
  std::string tried;
  // The trial receives the unpacked program and its version. Returning an error makes
  // install_package fail before any link is swapped.
  options.trial = [&](const fs::path& program, const std::string& version) -> base::Status {
    tried = output_of(program);
    return base::error("not " + version);
  };
  auto result = updater::install_package(tarball("b.tar.gz", program_members("0.8.0")), "0.8.0", paths(), options);
  EXPECT_FALSE(result.ok());
  // The output shows the trial ran the new script in place, after unpacking had finished.
  EXPECT_EQ(tried, "0.8.0\n");  // tried from its own folder, complete
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.7.0"));
  // A failed trial leaves no `previous` link, and the failed version's folder is removed again.
  EXPECT_FALSE(fs::exists(fs::symlink_status(paths().data / "previous")));
  EXPECT_EQ(versions_folder(), std::vector<std::string>{"0.7.0"});
}

TEST_F(UpdaterInstall, UnsafeOrIncompletePackagesChangeNothing) {
  ASSERT_TRUE(updater::install_package(tarball("good.tar.gz", program_members("0.7.0")), "0.7.0", paths()).ok());
  // An absolute path under home_, used as a member name so the test can check whether an install
  // wrote outside the version folder.
  const std::string outside = (home_ / "outside").string();

  struct Case {
    const char* name;
    std::vector<Member> members;
  };
  // Each package either tries to write outside its version folder, or breaks the rule that the
  // program is an executable regular file at the top of the archive.
  const Case cases[] = {
      {"a parent-folder member", {{"vantrel-desktop", "#!/bin/sh\n", 0755}, {"../x", "escaped"}}},
      {"a nested parent-folder member", {{"share/../../../x", "escaped"}, {"vantrel-desktop", "#!/bin/sh\n", 0755}}},
      {"an absolute member", {{outside, "escaped"}, {"vantrel-desktop", "#!/bin/sh\n", 0755}}},
      {"a symbolic link", {{"share", "", 0755, Member::symlink, home_.path().string()}, {"share/x", "escaped"}}},
      {"the program as a link", {{"vantrel-desktop", "", 0777, Member::symlink, "/bin/sh"}}},
      {"a hard link", {{"vantrel-desktop", "#!/bin/sh\n", 0755}, {"copy", "", 0644, Member::hardlink, "/etc/passwd"}}},
      {"no program", {{"share/readme.txt", "text"}}},
      {"the program in a sub-folder", {{"bin/vantrel-desktop", "#!/bin/sh\n", 0755}}},
      {"a program that is not executable", {{"vantrel-desktop", "#!/bin/sh\n", 0644}}},
      {"the program as a folder", {{"vantrel-desktop", "", 0755, Member::dir}}},
  };
  // Every case installs under version 0.8.0 over a good 0.7.0. The checks cover the untouched
  // `current` link, the absence of a new version folder, and each place an escaping member would
  // have landed.
  for (const auto& c : cases) {
    auto result = updater::install_package(tarball("bad.tar.gz", c.members), "0.8.0", paths());
    EXPECT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.7.0")) << c.name;
    EXPECT_EQ(versions_folder(), std::vector<std::string>{"0.7.0"}) << c.name;
    EXPECT_FALSE(fs::exists(home_ / "x")) << c.name;
    EXPECT_FALSE(fs::exists(paths().data / "x")) << c.name;
    EXPECT_FALSE(fs::exists(outside)) << c.name;
    EXPECT_FALSE(fs::exists(home_ / "share")) << c.name;
  }

  // 512 zero bytes form an uncompressed tar block, not gzip data, so the install is refused.
  write_all(home_ / "plain.tar", std::string(512, '\0'));
  EXPECT_FALSE(updater::install_package(home_ / "plain.tar", "0.8.0", paths()).ok());
  // A good package is still refused when its version string contains "../".
  EXPECT_FALSE(updater::install_package(home_ / "good.tar.gz", "../0.8.0", paths()).ok());
  EXPECT_EQ(versions_folder(), std::vector<std::string>{"0.7.0"});
}

TEST_F(UpdaterInstall, CleanUpKeepsWhatCurrentPreviousAndTheRunningProgramAreAndNothingElse) {
  const auto p = paths();
  // The folders include plain versions, a ".partial", a ".old" and a suffixed reinstall folder;
  // only what some kept link or the running program points at should survive.
  for (const char* v : {"0.5.0", "0.6.0", "0.6.3", "0.7.0", "0.8.0", "0.9.0", "0.8.1.partial", "0.7.0.old",
                        "0.9.0_Ab12Cd"})
    fs::create_directories(p.data / "versions" / v);
  fs::create_directories(p.downloads / "update-abc123");
  write_all(p.downloads / "update-abc123/package", "half");
  fs::create_directory_symlink("versions/0.6.0", p.data / "current");
  // The way back is what ran last, whatever its number.
  fs::create_directory_symlink("versions/0.9.0", p.data / "previous");
  // Leftover ".new" links stand for a swap that never finished; their targets, 0.9.0_Ab12Cd and
  // 0.8.0, are not protected by them.
  fs::create_directory_symlink("versions/0.9.0_Ab12Cd", p.data / "current.new");
  fs::create_directory_symlink("versions/0.8.0", p.data / "previous.new");

  // With 0.5.0 running, the kept folders are 0.5.0 (running), 0.6.0 (`current`) and 0.9.0
  // (`previous`). The downloads folder is removed entirely, partial package and all.
  updater::remove_stale_updates(p, p.data / "versions/0.5.0");
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.5.0", "0.6.0", "0.9.0"}));
  EXPECT_FALSE(fs::exists(p.downloads));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.data / "current.new")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.data / "previous.new")));
  EXPECT_EQ(fs::read_symlink(p.data / "current"), fs::path("versions/0.6.0"));
  EXPECT_EQ(fs::read_symlink(p.data / "previous"), fs::path("versions/0.9.0"));

  // Without links only the running one stays.
  fs::remove(p.data / "current");
  fs::remove(p.data / "previous");
  // A null running program protects nothing, so with no links every folder goes.
  updater::remove_stale_updates(p, std::nullopt);
  EXPECT_TRUE(versions_folder().empty());
}

TEST_F(UpdaterInstall, CleanUpMendsWhatAKilledInstallLeftDangling) {
  const auto p = paths();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* current;  // where `current` leads afterwards; empty: no link
    bool stable_link;
  };
  auto version = [&](const std::string& folder) {
    // Cuts a trailing ".old" from the printed version; without ".old", find gives npos and the
    // whole name is kept. For example, "0.7.0.old" prints "0.7.0", so the output shows which
    // folder ended up under the name.
    const std::string v = folder.substr(0, folder.find(".old"));
    fs::create_directories(p.data / "versions" / folder);
    write_all(p.data / "versions" / folder / "vantrel-desktop", "#!/bin/sh\necho " + v + "\n");
    fs::permissions(p.data / "versions" / folder / "vantrel-desktop", fs::perms(0755));
  };
  auto stable_link = [&] {
    fs::create_directories(p.bin);
    // The stable link is made the way the installer makes it: absolute, and through `current`.
    fs::create_symlink(p.data / "current/vantrel-desktop", p.bin / "vantrel-desktop");
  };
  const Case cases[] = {
      // A reinstall moved the working version aside and was killed before
      // the new one took its name.
      {"working version moved aside",
       [&] {
         // Expected result: the ".old" folder is moved back to 0.7.0, which the dangling `current`
         // names.
         version("0.7.0.old");
         fs::create_directory_symlink("versions/0.7.0", p.data / "current");
         stable_link();
       },
       "0.7.0", true},
      {"current gone, previous there",
       [&] {
         // Expected result: `current` is pointed at the `previous` version, and the stable link
         // works again through it.
         version("0.6.0");
         fs::create_directory_symlink("versions/0.7.0", p.data / "current");
         fs::create_directory_symlink("versions/0.6.0", p.data / "previous");
         stable_link();
       },
       "0.6.0", true},
      {"first install killed after the stable link", [&] { stable_link(); }, "", false},
      {"the stable link's temporary name", [&] {
         version("0.7.0");
         fs::create_directory_symlink("versions/0.7.0", p.data / "current");
         fs::create_directories(p.bin);
         // The link under its temporary ".new" name is deleted, not renamed into place, so no
         // stable link remains.
         fs::create_symlink(p.data / "current/vantrel-desktop", p.bin / "vantrel-desktop.new");
       },
       "0.7.0", false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // home_.path() / "data" is the parent of p.data, so each case starts with no data and no bin
    // folder. The error_code overloads ignore folders that are already gone.
    fs::remove_all(home_.path() / "data", ec);
    fs::remove_all(p.bin, ec);
    c.arrange();
    updater::remove_stale_updates(p, std::nullopt);
    const std::string current = c.current;
    if (current.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(p.data / "current"))) << c.name;
    } else {
      EXPECT_EQ(output_of(p.data / "current/vantrel-desktop"), current + "\n") << c.name;
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(p.bin / "vantrel-desktop")), c.stable_link) << c.name;
    if (c.stable_link) {
      EXPECT_EQ(output_of(p.bin / "vantrel-desktop"), current + "\n") << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.bin / "vantrel-desktop.new"))) << c.name;
    const auto names = versions_folder();
    // The versions folder holds exactly the version `current` leads to, or nothing when there is
    // no link.
    EXPECT_EQ(names, current.empty() ? std::vector<std::string>{} : std::vector<std::string>{current}) << c.name;
  }
}

TEST(UpdaterInstallPaths, FollowTheUsersFolders) {
  // Null second and third arguments fall back to folders under the home folder.
  auto p = updater::user_install_paths("/home/u", nullptr, nullptr);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->data, "/home/u/.local/share/vantrel-desktop");
  EXPECT_EQ(p->bin, "/home/u/.local/bin");
  EXPECT_EQ(p->downloads, "/home/u/.cache/vantrel-desktop/updates");
  // An absolute "/d" replaces the data base. The relative cache value is ignored, so downloads
  // fall back to the home's .cache.
  auto xdg = updater::user_install_paths("/home/u", "/d", "relative/cache");
  ASSERT_TRUE(xdg.has_value());
  EXPECT_EQ(xdg->data, "/d/vantrel-desktop");
  EXPECT_EQ(xdg->downloads, "/home/u/.cache/vantrel-desktop/updates");
  // Without a home folder there are no paths, even when both other folders are given.
  EXPECT_FALSE(updater::user_install_paths(nullptr, "/d", "/c").has_value());
}

}  // namespace
