// Start at login through the XDG autostart entry, against a temporary
// XDG_CONFIG_HOME; the menu entry and the icon against a temporary
// XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/desktop_entry_xdg.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder named by an XDG variable, and where an entry lies in it.
class EntryFolderTest : public ::testing::Test {
 protected:
  // variable is the XDG environment variable to point at the temp folder; entry is the entry's
  // path relative to that folder.
  EntryFolderTest(const char* variable, fs::path entry) : variable_(variable), relative_(std::move(entry)) {}
  void SetUp() override {
    // mkdtemp fills in the X's in place and returns null on failure. The XDG variable is then set
    // to the new folder, so the code under test resolves its paths inside it.
    char tmpl[] = "/tmp/vantrel-entry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv(variable_, dir_.c_str(), 1);
    entry_ = dir_ / relative_;
  }
  // remove_all is given an error_code, so a failed cleanup does not throw out of TearDown.
  void TearDown() override {
    ::unsetenv(variable_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write_entry(const std::string& text) {
    fs::create_directories(entry_.parent_path());
    std::ofstream(entry_) << text;
  }
  std::string read_entry() { return read(entry_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns 0 when stat fails, so a missing file reads as inode 0. Tests compare the inode before
  // and after a call to show that a file was left untouched and not written again.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  const char* variable_;
  fs::path relative_;
  fs::path dir_;
  fs::path entry_;
};

class XdgAutostartTest : public EntryFolderTest {
 protected:
  // The autostart entry lies at autostart/app.vantrel.desktop.desktop under XDG_CONFIG_HOME.
  XdgAutostartTest() : EntryFolderTest("XDG_CONFIG_HOME", "autostart/app.vantrel.desktop.desktop") {}
  platform::XdgAutostart autostart_;
  // The test binary's own path, read through /proc/self/exe, serves as the program for the entry
  // to start.
  const fs::path exe_ = fs::read_symlink("/proc/self/exe");
};

// A missing entry reads as disabled. The written entry must begin with the group header and name
// the path through desktop_exec_quote. Disabling removes the file, and disabling again still
// succeeds.
TEST_F(XdgAutostartTest, EnableDisableRoundTrip) {
  auto enabled = autostart_.is_enabled();
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);

  ASSERT_TRUE(autostart_.enable(exe_).ok());
  ASSERT_TRUE(fs::exists(entry_));
  EXPECT_TRUE(*autostart_.is_enabled());

  std::string text = read_entry();
  std::string exe = exe_.string();
  // rfind with start position 0 can only match at the beginning, so this is a starts-with test.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=" + platform::desktop_exec_quote(exe) + "\n"), std::string::npos)
      << text;

  // Enabling again rewrites the same entry.
  ASSERT_TRUE(autostart_.enable(exe_).ok());
  EXPECT_EQ(read_entry(), text);

  ASSERT_TRUE(autostart_.disable().ok());
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(*autostart_.is_enabled());
  // A missing entry is already disabled.
  EXPECT_TRUE(autostart_.disable().ok());
}

// is_enabled honours Hidden and X-GNOME-Autostart-enabled only inside the [Desktop Entry] group.
// It allows spaces around = and CRLF line ends, and an empty file counts as enabled.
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
  // write_entry overwrites the same file on each pass, so each case stands alone.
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
  ASSERT_TRUE(autostart_.enable(exe_).ok());
  EXPECT_TRUE(*autostart_.is_enabled());
}

// A relative XDG_CONFIG_HOME is treated as unset, so both calls fall back to
// HOME/.config/autostart.
TEST_F(XdgAutostartTest, FallsBackToHomeConfig) {
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(platform::autostart_entry_path(), dir_ / ".config" / "autostart" / "app.vantrel.desktop.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::autostart_entry_path(), dir_ / ".config" / "autostart" / "app.vantrel.desktop.desktop");
}

// A regular file where the config folder should be makes folder creation fail with ENOTDIR. The
// error puts its own prefix before the OS text, and no entry is left enabled.
TEST_F(XdgAutostartTest, FolderThatCannotBeCreatedIsAnError) {
  std::ofstream(dir_ / "file") << "x";
  ::setenv("XDG_CONFIG_HOME", (dir_ / "file").c_str(), 1);
  base::Status s = autostart_.enable(exe_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't create the autostart folder: " + base::os_error_text(ENOTDIR));
  EXPECT_FALSE(*autostart_.is_enabled());
}

// point_at only touches an entry that is on. With no entry, or a hidden one, nothing is written.
// An enabled entry naming another path is rewritten to exactly autostart_entry_text for the new
// path, and one that already matches keeps its inode.
TEST_F(XdgAutostartTest, AnEntryThatIsOnIsPointedAtTheProgramAndOneThatIsOffIsLeftAlone) {
  const fs::path stable = "/home/u/.local/bin/vantrel-desktop";
  // Off: nothing is written.
  ASSERT_TRUE(autostart_.point_at(stable).ok());
  EXPECT_FALSE(fs::exists(entry_));
  const std::string hidden = "[Desktop Entry]\nExec=/old/vantrel-desktop\nHidden=true\n";
  write_entry(hidden);
  ASSERT_TRUE(autostart_.point_at(stable).ok());
  EXPECT_EQ(read_entry(), hidden);

  // On and starting an older build: it now starts the stable path.
  ASSERT_TRUE(autostart_.enable("/old/build/vantrel-desktop").ok());
  ASSERT_TRUE(autostart_.point_at(stable).ok());
  EXPECT_EQ(read_entry(), platform::autostart_entry_text(stable.string()));
  EXPECT_TRUE(*autostart_.is_enabled());
  // Already there: the file is not written again.
  const ino_t before = inode(entry_);
  ASSERT_TRUE(autostart_.point_at(stable).ok());
  EXPECT_EQ(inode(entry_), before);
}

class XdgDesktopEntryTest : public EntryFolderTest {
 protected:
  XdgDesktopEntryTest() : EntryFolderTest("XDG_DATA_HOME", "applications/app.vantrel.desktop.desktop") {}
  platform::XdgDesktopEntry desktop_;
};

// place writes the menu entry and copies each file under VANTREL_ICONS_DIR to the same relative
// path under icons. A second call with the same program keeps both inodes, while a new program
// path, or icon bytes that differ, get rewritten.
TEST_F(XdgDesktopEntryTest, TheMenuEntryAndTheIconsArePutInPlaceAndKeptPointingAtTheProgram) {
  ASSERT_TRUE(desktop_.place("/opt/My App/vantrel-desktop").ok());
  std::string text = read_entry();
  EXPECT_EQ(text, platform::menu_entry_text("/opt/My App/vantrel-desktop"));
  // The space in the path forces double quotes around the Exec value.
  EXPECT_NE(text.find("\nExec=\"/opt/My App/vantrel-desktop\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=app.vantrel.desktop\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;

  // The icon theme gets the scalable icon and the usual sizes, as in data/icons.
  std::size_t icons = 0;
  // Walks the source icon tree so each installed copy is compared byte for byte and counted toward
  // the minimum of nine.
  for (const auto& e : fs::recursive_directory_iterator(VANTREL_ICONS_DIR)) {
    if (!e.is_regular_file()) continue;
    const fs::path relative = fs::relative(e.path(), VANTREL_ICONS_DIR);
    EXPECT_EQ(read(dir_ / "icons" / relative), read(e.path())) << relative;
    ++icons;
  }
  for (const char* size : {"scalable/apps/app.vantrel.desktop.svg", "16x16/apps/app.vantrel.desktop.png",
                           "48x48/apps/app.vantrel.desktop.png", "256x256/apps/app.vantrel.desktop.png"})
    EXPECT_TRUE(fs::exists(dir_ / "icons/hicolor" / size)) << size;
  EXPECT_GE(icons, 9u);

  // In place already: nothing is written again.
  const ino_t entry_inode = inode(entry_);
  const ino_t icon_inode = inode(dir_ / "icons/hicolor/48x48/apps/app.vantrel.desktop.png");
  ASSERT_TRUE(desktop_.place("/opt/My App/vantrel-desktop").ok());
  EXPECT_EQ(inode(entry_), entry_inode);
  EXPECT_EQ(inode(dir_ / "icons/hicolor/48x48/apps/app.vantrel.desktop.png"), icon_inode);

  // An entry or an icon that points elsewhere is replaced.
  std::ofstream(dir_ / "icons/hicolor/48x48/apps/app.vantrel.desktop.png") << "not ours";
  ASSERT_TRUE(desktop_.place("/home/u/.local/bin/vantrel-desktop").ok());
  EXPECT_EQ(read_entry(), platform::menu_entry_text("/home/u/.local/bin/vantrel-desktop"));
  EXPECT_EQ(read(dir_ / "icons/hicolor/48x48/apps/app.vantrel.desktop.png"),
            read(fs::path(VANTREL_ICONS_DIR) / "hicolor/48x48/apps/app.vantrel.desktop.png"));
}

// Both entries as a start finds them, each written by the user beforehand.
class EditedEntriesTest : public EntryFolderTest {
 protected:
  EditedEntriesTest() : EntryFolderTest("XDG_DATA_HOME", "applications/app.vantrel.desktop.desktop") {}
  // Both XDG variables point at one temp folder, so the menu entry lands under applications and
  // the autostart entry under autostart in the same tree.
  void SetUp() override {
    EntryFolderTest::SetUp();
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    EntryFolderTest::TearDown();
  }

  struct Kind {
    const char* name;
    fs::path entry;
    std::function<base::Status(const fs::path&)> start;
  };
  // The three ways a start can touch an entry: placing the menu entry, repointing the autostart
  // entry, and enabling it. Each case below runs against all three.
  std::vector<Kind> kinds() {
    return {{"menu entry", entry_, [this](const fs::path& p) { return desktop_.place(p); }},
            {"start-at-login entry", dir_ / "autostart/app.vantrel.desktop.desktop",
             [this](const fs::path& p) { return autostart_.point_at(p); }},
            {"start-at-login entry turned on again", dir_ / "autostart/app.vantrel.desktop.desktop",
             [this](const fs::path& p) { return autostart_.enable(p); }}};
  }
  // Binary mode keeps the text on disk byte for byte, which the exact comparisons rely on.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  platform::XdgDesktopEntry desktop_;
  platform::XdgAutostart autostart_;
};

// The user's own lines around an Exec line.
std::string edited_entry(const std::string& exec_line) {
  // Surrounds the Exec line with lines a rewrite must keep: a comment before the group, a
  // localized Name, a custom Icon, extra keys, and a second group whose own Exec names an old
  // path.
  return "# my own launcher\n"
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vantrel (work)\n"
         "Name[de]=Vantrel (Arbeit)\n"
         "Keywords=phone;sync;\n"
         "Icon=/home/u/Pictures/vantrel-dark.png\n"
         + exec_line + "\n"
         "OnlyShowIn=GNOME;XFCE;\n"
         "X-GNOME-Autostart-Delay=15\n"
         "\n"
         "[Desktop Action quiet]\n"
         "Name=Start quietly\n"
         "Exec=/old/vantrel-desktop --minimized\n";
}

// Each Exec line names /opt/My App/vantrel-desktop in some quoting (env prefix with double quotes,
// escaped space, single quotes) or starts it through a shell or launcher. For every kind the file
// must stay identical and keep its inode.
TEST_F(EditedEntriesTest, AnEntryTheUserEditedThatStartsThisProgramSurvivesAStartByteForByte) {
  const std::string program = "/opt/My App/vantrel-desktop";
  const std::string exec_lines[] = {
      "Exec=env GDK_BACKEND=x11 VANTREL_DEBUG=1 \"/opt/My App/vantrel-desktop\" --minimized %U",
      "Exec = nice -n 5 /opt/My\\\\ App/vantrel-desktop",
      "Exec='/opt/My App/vantrel-desktop'",
      // Named where it cannot be changed alone: left as the user wrote it.
      "Exec=sh -c \"sleep 5; exec /old/vantrel-desktop\"",
      "Exec=gtk-launch app.vantrel.desktop",
  };
  for (const auto& kind : kinds()) {
    for (const auto& line : exec_lines) {
      const std::string text = edited_entry(line);
      write(kind.entry, text);
      const ino_t before = inode(kind.entry);
      ASSERT_TRUE(kind.start(program).ok()) << kind.name << ": " << line;
      EXPECT_EQ(read(kind.entry), text) << kind.name << ": " << line;
      EXPECT_EQ(inode(kind.entry), before) << kind.name << ": " << line;  // not even rewritten
    }
  }
}

// Only the word naming the other program changes, to the quoted new path. Its prefix, arguments,
// the user's other lines and the action group's Exec stay as they were.
TEST_F(EditedEntriesTest, AnEntryThatStartsAnotherProgramIsRepointedWithOnlyItsPathChanged) {
  const std::string program = "/home/u/.local/bin/vantrel-desktop";
  const std::string quoted = platform::desktop_exec_quote(program);
  struct Case {
    std::string exec_line;
    std::string old_word;  // the bytes that name the other program
  };
  const Case cases[] = {
      {"Exec=env GDK_BACKEND=x11 /old/build/vantrel-desktop --minimized %U", "/old/build/vantrel-desktop"},
      {"Exec=\"/opt/My \\\\$App/vantrel-desktop\" --minimized", "\"/opt/My \\\\$App/vantrel-desktop\""},
      {"Exec = nice -n 5 /opt/My\\\\ App/vantrel-desktop\\s", "/opt/My\\\\ App/vantrel-desktop"},
      {"Exec=vantrel-desktop", "vantrel-desktop"},
      {"Exec=firejail --net=none '/home/u/.local/share/vantrel-desktop/versions/0.6.3/vantrel-desktop'",
       "'/home/u/.local/share/vantrel-desktop/versions/0.6.3/vantrel-desktop'"},
  };
  for (const auto& kind : kinds()) {
    for (const auto& c : cases) {
      const std::string text = edited_entry(c.exec_line);
      write(kind.entry, text);
      ::chmod(kind.entry.c_str(), 0755);
      ASSERT_TRUE(kind.start(program).ok()) << kind.name << ": " << c.exec_line;
      std::string expected = text;
      // The expected text replaces the first match of the old word. No user line before the Exec
      // line contains any of these words, so for Exec=vantrel-desktop the first match is on the
      // Exec line itself.
      const auto at = expected.find(c.old_word);
      expected.replace(at, c.old_word.size(), quoted);
      EXPECT_EQ(read(kind.entry), expected) << kind.name << ": " << c.exec_line;
      struct stat st {};
      ASSERT_EQ(::stat(kind.entry.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u) << kind.name;
      // Repointing the result again changes nothing, so a second start would leave the file alone.
      EXPECT_EQ(platform::repoint_entry(read(kind.entry), program), read(kind.entry)) << kind.name;
    }
    // An entry with no Exec to repoint is written anew.
    write(kind.entry, "[Desktop Entry]\nName=Vantrel\n");
    ASSERT_TRUE(kind.start(program).ok()) << kind.name;
    EXPECT_NE(read(kind.entry).find("\nExec=" + quoted + "\n"), std::string::npos) << kind.name;
  }
}

TEST_F(XdgDesktopEntryTest, WithoutXdgDataHomeTheEntryGoesUnderHome) {
  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  ::setenv("HOME", dir_.c_str(), 1);
  base::Status placed = desktop_.place("/usr/bin/vantrel-desktop");
  // HOME is restored right after the call, before any assertion can end the test, so later tests
  // see its old value.
  if (saved.empty()) ::unsetenv("HOME"); else ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_TRUE(fs::exists(dir_ / ".local/share/applications/app.vantrel.desktop.desktop"));
  EXPECT_TRUE(fs::exists(dir_ / ".local/share/icons/hicolor/scalable/apps/app.vantrel.desktop.svg"));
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
  // A real newline in the path comes out as the two characters backslash and n. Non-ASCII UTF-8
  // bytes such as the é pass through unchanged.
  for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_quote(c.path), c.exec) << c.path;
}

}  // namespace
