// The per-user install from gzip tarballs made at test time, and the clean-up
// at start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "updater/install.h"
#include "updater_support.h"

namespace {

using namespace updater_test;
namespace fs = std::filesystem;

class UpdaterInstall : public ::testing::Test {
 protected:
  updater::InstallPaths paths() const {
    return {home_ / "data/vantrel-desktop", home_ / "bin", home_ / "cache/updates"};
  }
  fs::path tarball(const std::string& name, const std::vector<Member>& members) {
    const fs::path p = home_ / name;
    make_tarball(p, members);
    return p;
  }
  // The output of a program run through the shell.
  static std::string output_of(const fs::path& program) {
    std::string out;
    FILE* f = ::popen(shell_quote(program.string()).c_str(), "r");
    if (!f) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    return out;
  }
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
  EXPECT_EQ(*first, fs::canonical(paths().data / "versions/0.7.0/vantrel-desktop"));
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.7.0"));
  EXPECT_EQ(fs::read_symlink(paths().bin / "vantrel-desktop"), paths().data / "current/vantrel-desktop");
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "0.7.0\n");
  EXPECT_EQ(read_all(paths().data / "versions/0.7.0/share/readme.txt"), "version 0.7.0\n");

  auto second = updater::install_package(tarball("b.tar.gz", program_members("0.8.0-rc.1")), "0.8.0-rc.1", paths());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(fs::read_symlink(paths().data / "current"), fs::path("versions/0.8.0-rc.1"));
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "0.8.0-rc.1\n");
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.7.0", "0.8.0-rc.1"}));

  // The same version again replaces its folder whole.
  auto again = updater::install_package(tarball("c.tar.gz", {{"vantrel-desktop", "#!/bin/sh\necho again\n", 0700}}),
                                        "0.8.0-rc.1", paths());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(output_of(paths().bin / "vantrel-desktop"), "again\n");
  EXPECT_FALSE(fs::exists(paths().data / "versions/0.8.0-rc.1/share"));
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.7.0", "0.8.0-rc.1"}));
}

TEST_F(UpdaterInstall, UnsafeOrIncompletePackagesChangeNothing) {
  ASSERT_TRUE(updater::install_package(tarball("good.tar.gz", program_members("0.7.0")), "0.7.0", paths()).ok());
  const std::string outside = (home_ / "outside").string();

  struct Case {
    const char* name;
    std::vector<Member> members;
  };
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

  write_all(home_ / "plain.tar", std::string(512, '\0'));
  EXPECT_FALSE(updater::install_package(home_ / "plain.tar", "0.8.0", paths()).ok());
  EXPECT_FALSE(updater::install_package(home_ / "good.tar.gz", "../0.8.0", paths()).ok());
  EXPECT_EQ(versions_folder(), std::vector<std::string>{"0.7.0"});
}

TEST_F(UpdaterInstall, CleanUpKeepsCurrentThePreviousNewerAndTheRunningOne) {
  const auto p = paths();
  for (const char* v : {"0.5.0", "0.6.0", "0.6.3", "0.7.0", "0.8.0", "0.9.0", "0.8.1.partial", "0.7.0.old"})
    fs::create_directories(p.data / "versions" / v);
  fs::create_directories(p.downloads / "update-abc123");
  write_all(p.downloads / "update-abc123/package", "half");
  fs::create_directory_symlink("versions/0.8.0", p.data / "current");

  updater::remove_stale_updates(p, p.data / "versions/0.5.0");
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.5.0", "0.7.0", "0.8.0", "0.9.0"}));
  EXPECT_FALSE(fs::exists(p.downloads));

  // Without a `current` link no version is judged stale.
  fs::remove(p.data / "current");
  fs::create_directories(p.data / "versions/0.1.0");
  updater::remove_stale_updates(p, std::nullopt);
  EXPECT_EQ(versions_folder(), (std::vector<std::string>{"0.1.0", "0.5.0", "0.7.0", "0.8.0", "0.9.0"}));
}

TEST(UpdaterInstallPaths, FollowTheUsersFolders) {
  auto p = updater::user_install_paths("/home/u", nullptr, nullptr);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->data, "/home/u/.local/share/vantrel-desktop");
  EXPECT_EQ(p->bin, "/home/u/.local/bin");
  EXPECT_EQ(p->downloads, "/home/u/.cache/vantrel-desktop/updates");
  auto xdg = updater::user_install_paths("/home/u", "/d", "relative/cache");
  ASSERT_TRUE(xdg.has_value());
  EXPECT_EQ(xdg->data, "/d/vantrel-desktop");
  EXPECT_EQ(xdg->downloads, "/home/u/.cache/vantrel-desktop/updates");
  EXPECT_FALSE(updater::user_install_paths(nullptr, "/d", "/c").has_value());
}

}  // namespace
