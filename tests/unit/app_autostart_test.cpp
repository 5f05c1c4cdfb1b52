// Start at login through the XDG autostart entry, against a temporary
// XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "platform/linux/autostart_xdg.h"

namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-autostart-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    entry_ = dir_ / "autostart" / "app.vantrel.desktop.desktop";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write_entry(const std::string& text) {
    fs::create_directories(entry_.parent_path());
    std::ofstream(entry_) << text;
  }
  std::string read_entry() {
    std::ifstream in(entry_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path entry_;
  platform::XdgAutostart autostart_;
};

TEST_F(XdgAutostartTest, EnableDisableRoundTrip) {
  auto enabled = autostart_.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);

  ASSERT_TRUE(autostart_.enable().ok());
  ASSERT_TRUE(fs::exists(entry_));
  EXPECT_TRUE(*autostart_.is_enabled());

  std::string text = read_entry();
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + platform::desktop_exec_quote(exe) + "\n"), std::string::npos)
      << text;

  // Enabling again rewrites the same entry.
  ASSERT_TRUE(autostart_.enable().ok());
  EXPECT_EQ(read_entry(), text);

  ASSERT_TRUE(autostart_.disable().ok());
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(*autostart_.is_enabled());
  // A missing entry is already disabled.
  EXPECT_TRUE(autostart_.disable().ok());
}

TEST_F(XdgAutostartTest, EntriesTurnedOffByTheDesktopCountAsDisabled) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      // Only the [Desktop Entry] group counts; comments never do.
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\r\nHidden=true\r\n", false},
      {"", true},
  };
  for (const Case& c : cases) {
    write_entry(c.text);
    auto enabled = autostart_.is_enabled();
    ASSERT_TRUE(enabled.ok());
    EXPECT_EQ(*enabled, c.enabled) << c.text;
  }
}

// An entry disabled by the desktop is replaced with an enabled one.
TEST_F(XdgAutostartTest, EnableReplacesAHiddenEntry) {
  write_entry("[Desktop Entry]\nHidden=true\n");
  ASSERT_FALSE(*autostart_.is_enabled());
  ASSERT_TRUE(autostart_.enable().ok());
  EXPECT_TRUE(*autostart_.is_enabled());
}

TEST_F(XdgAutostartTest, FallsBackToHomeConfig) {
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(platform::autostart_entry_path(), dir_ / ".config" / "autostart" / "app.vantrel.desktop.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::autostart_entry_path(), dir_ / ".config" / "autostart" / "app.vantrel.desktop.desktop");
}

TEST_F(XdgAutostartTest, FolderThatCannotBeCreatedIsAnError) {
  std::ofstream(dir_ / "file") << "x";
  ::setenv("XDG_CONFIG_HOME", (dir_ / "file").c_str(), 1);
  base::Status s = autostart_.enable();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't create the autostart folder: " + base::os_error_text(ENOTDIR));
  EXPECT_FALSE(*autostart_.is_enabled());
}

TEST(AutostartLaunchPath, AnUpdatedVersionStartsThroughTheStableLink) {
  struct Case {
    const char* exe;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/u/.local/share/vantrel-desktop/versions/0.7.0/vantrel-desktop", "/home/u",
       "/home/u/.local/bin/vantrel-desktop"},
      {"/data/vantrel-desktop/versions/1.0.0-rc.1/vantrel-desktop", "/home/u",
       "/home/u/.local/bin/vantrel-desktop"},
      {"/usr/bin/vantrel-desktop", "/home/u", "/usr/bin/vantrel-desktop"},
      {"/opt/versions/0.7.0/vantrel-desktop", "/home/u", "/opt/versions/0.7.0/vantrel-desktop"},
      {"/home/u/.local/share/vantrel-desktop/versions/0.7.0/other", "/home/u",
       "/home/u/.local/share/vantrel-desktop/versions/0.7.0/other"},
      {"/home/u/.local/share/vantrel-desktop/versions/0.7.0/vantrel-desktop", nullptr,
       "/home/u/.local/share/vantrel-desktop/versions/0.7.0/vantrel-desktop"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::launch_path(c.exe, c.home), fs::path(c.expected)) << c.exe;
}

TEST(DesktopExecQuote, QuotesAndEscapesReservedCharacters) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/vantrel", R"("/usr/bin/vantrel")"},
      {"/opt/My App/vantrel", R"("/opt/My App/vantrel")"},
      // Inside quotes ", `, $ and \ take a backslash; the value escape then
      // doubles every backslash.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      // % is a field code unless doubled.
      {"/100%/x", R"("/100%%/x")"},
      {"/a\nb", R"("/a\nb")"},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_quote(c.path), c.exec) << c.path;
}

}  // namespace
