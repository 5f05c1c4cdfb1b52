// The save folder in effect, its label, choosing and resetting it, what may be
// opened, and the toast commands run for real.
#include <gtest/gtest.h>

#include <fstream>

#include "base/user_dirs.h"
#include "send/ring.h"
#include "send/save_folder.h"
#include "receive_fixture.h"

namespace {

namespace fs = std::filesystem;
using notify::ToastCommand;

// Feeds the text of a user-dirs file to base::xdg_user_dir. A path comes back only for an absolute
// value, or for one that starts with $HOME/ and names something below home. A bare $HOME, $HOME
// with only a trailing slash, a relative value, a longer key that shares the prefix, and empty
// text all give no path. The second case shows that leading spaces, comment lines and other keys
// are passed over, and that a backslash-escaped quote stays in the value.
TEST(UserDirs, DownloadFolderFromUserDirsFile) {
  const fs::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/u/Downloads")},
      {"# c\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"/data/T\\\"l\"\n", fs::path("/data/T\"l")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},   // the home folder itself: none
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=relative\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  // SCOPED_TRACE attaches the input text to any failure, so a failing case can be told apart
  // inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::xdg_user_dir(c.text, "XDG_DOWNLOAD_DIR", home), c.want);
  }
}

// The expected folder is chosen in this order: the trimmed save_dir if anything is left after
// trimming, else the download folder, else home joined with Downloads, else ".". folder_label
// calls the known download folder "Downloads" even with a trailing or doubled slash. The match is
// case-sensitive, so a lowercase spelling keeps its own name. Other paths show their last
// component, and the root shows "/".
TEST(SaveFolder, FolderInEffectAndLabel) {
  platform::FakeFolders folders;
  config::Config c = config::default_config();
  struct Case {
    const char* name;
    std::string save_dir;
    std::optional<fs::path> downloads, home;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"chosen, trimmed", "  /srv/in \t", fs::path("/d"), fs::path("/h"), "/srv/in"},
      {"spaces only count as none", "   ", fs::path("/d"), fs::path("/h"), "/d"},
      {"home/Downloads without a download folder", "", std::nullopt, fs::path("/h"), "/h/Downloads"},
      {"the current folder without either", "", std::nullopt, std::nullopt, "."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // One config and one fake folder source are reused for every case, so all three inputs are set
    // each round rather than carried over from the case before.
    c.save_dir = k.save_dir;
    folders.set_downloads(k.downloads);
    folders.set_home(k.home);
    EXPECT_EQ(sending::effective_save_dir(c, &folders), k.want);
  }
  // The loop leaves save_dir empty, so with no folder source the only fallback is the current
  // folder.
  EXPECT_EQ(sending::effective_save_dir(c, nullptr), ".");

  // The download folder here has a non-English name, so the label "Downloads" can only come from
  // recognising the folder. "/mnt/Downloads" gets the same label just from its last component.
  folders.set_downloads(fs::path("/home/u/Téléchargements"));
  EXPECT_EQ(sending::folder_label("/home/u/Téléchargements/", &folders), "Downloads");
  EXPECT_EQ(sending::folder_label("/home/u//Téléchargements", &folders), "Downloads");
  EXPECT_EQ(sending::folder_label("/home/u/téléchargements", &folders), "téléchargements");
  EXPECT_EQ(sending::folder_label("/mnt/Downloads", &folders), "Downloads");
  EXPECT_EQ(sending::folder_label("/srv/Inbox", &folders), "Inbox");
  EXPECT_EQ(sending::folder_label("/", &folders), "/");
}

class SaveFolderTest : public send_test::SendFixture {
 protected:
  // The program's handle with only its desktop parts: the picker needs no window.
  state::AppHandle app() {
    // Only platform is filled in; the other fields of the handle keep their defaults.
    state::AppHandle a;
    a.platform = p().platform;
    return a;
  }
};

// The fake picker answers in the order answers were queued, and with nothing queued it acts as a
// cancel. pick_save_dir reports a cancel as a success that holds no value.
TEST_F(SaveFolderTest, PickAndResetStoreTheFolder) {
  // Cancelled: null, nothing saved.
  auto cancelled = sending::pick_save_dir(app(), state_);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled.value());
  EXPECT_FALSE(fs::exists(config::config_path()));
  EXPECT_EQ(p().picker->titles().back(), "Save received files to");

  // A chosen folder is returned as a string and written to the config file on disk at once, with
  // the space in its name kept.
  p().picker->enqueue(std::optional<fs::path>(dir_ / "In box"));
  auto chosen = sending::pick_save_dir(app(), state_);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen.value(), (dir_ / "In box").string());
  EXPECT_EQ(config::load_config(config::config_path()).save_dir, (dir_ / "In box").string());

  // A picker error is passed through word for word and leaves the earlier choice in memory.
  p().picker->enqueue(base::error("The chosen folder is not a local folder."));
  auto failed = sending::pick_save_dir(app(), state_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The chosen folder is not a local folder.");
  EXPECT_EQ(state_->config.copy().save_dir, (dir_ / "In box").string());

  // Reset empties save_dir in the stored config and returns the folder that then takes effect,
  // here Downloads under dir_.
  auto reset = sending::reset_save_dir(state_);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset.value(), (dir_ / "Downloads").string());
  EXPECT_EQ(config::load_config(config::config_path()).save_dir, "");
}

TEST_F(SaveFolderTest, FailedSaveKeepsTheChangeInMemory) {
  // A plain file stands where the config folder would have to be created, so saving fails.
  // pick_save_dir then reports failure but keeps the new value in memory. A reset likewise clears
  // the value in memory even though its save fails.
  std::ofstream(dir_ / "blocker") << "x";
  ::setenv("XDG_CONFIG_HOME", (dir_ / "blocker" / "config").c_str(), 1);
  p().picker->enqueue(std::optional<fs::path>("/srv/in"));
  auto chosen = sending::pick_save_dir(app(), state_);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(state_->config.copy().save_dir, "/srv/in");
  EXPECT_FALSE(sending::reset_save_dir(state_));
  EXPECT_EQ(state_->config.copy().save_dir, "");
}

// Only received files and paths inside the save folder are opened or shown.
TEST_F(SaveFolderTest, OpensOnlyReceivedFilesOrPathsInTheSaveFolder) {
  // A path counts as inside only when it resolves below the save folder. A ".." that climbs out
  // and a link pointing outside are refused, as are the folder itself and an empty path. A path
  // recorded as received is allowed wherever it lies.
  const fs::path downloads = dir_ / "Downloads";
  fs::create_directories(downloads / "sub");
  std::ofstream(downloads / "sub" / "a.txt") << "a";
  std::ofstream(dir_ / "outside.txt") << "o";
  fs::create_symlink(dir_ / "outside.txt", downloads / "link.txt");
  // This received item lies outside the save folder; recording it is what lets that exact path be
  // opened.
  sending::ReceivedItem item;
  item.id = "r";
  item.kind = "file";
  item.path = "/elsewhere/received.pdf";
  sending::add_received(state_, item);

  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {(downloads / "sub" / "a.txt").string(), true},
      {"/elsewhere/received.pdf", true},
      {(dir_ / "outside.txt").string(), false},
      {(downloads / ".." / "outside.txt").string(), false},
      {(downloads / "link.txt").string(), false},  // a link out of the folder
      {downloads.string(), false},
      {"/etc/passwd", false},
      {"", false},
  };
  // Each path is tried once to open and once to reveal in its folder. The growth of the fake
  // opener's two lists shows whether each call reached the platform.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto opened = p().opener->opened_paths().size();
    const auto revealed = p().opener->revealed().size();
    sending::open_received(state_, c.path, false);
    sending::open_received(state_, c.path, true);
    EXPECT_EQ(p().opener->opened_paths().size() - opened, c.allowed ? 1u : 0u);
    EXPECT_EQ(p().opener->revealed().size() - revealed, c.allowed ? 1u : 0u);
  }
}

TEST_F(SaveFolderTest, LinksOpenOnlyWithWebSchemes) {
  const auto before = p().opener->opened().size();
  for (const char* url : {"https://a.example", "http://"}) sending::open_link(url);
  for (const char* url : {"HTTPS://a.example", " https://a.example", "mailto:x@y", "file:///etc"})
    sending::open_link(url);
  auto opened = p().opener->opened();
  // Counting from before keeps any entries already in the opener's list out of the check.
  ASSERT_EQ(opened.size() - before, 2u);
  EXPECT_EQ(opened[before], "https://a.example");
}

TEST_F(SaveFolderTest, ToastCommandsRun) {
  sending::set_toast_command_hook({});
  // Builds a command with only kind and text set; text stays empty for kinds that take none.
  auto cmd = [](ToastCommand::Kind kind, std::string text = {}) {
    ToastCommand c;
    c.kind = kind;
    c.text = std::move(text);
    return c;
  };
  const fs::path file = dir_ / "Downloads" / "a.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "a";
  const auto opened = p().opener->opened_paths().size();
  const auto revealed = p().opener->revealed().size();
  sending::run_toast_command(cmd(ToastCommand::Kind::OpenPath, file.string()));
  sending::run_toast_command(cmd(ToastCommand::Kind::ShowInFolder, file.string()));
  // This path is neither inside the save folder nor received, so only the first command adds to
  // opened_paths.
  sending::run_toast_command(cmd(ToastCommand::Kind::OpenPath, "/etc/passwd"));
  EXPECT_EQ(p().opener->opened_paths().size() - opened, 1u);
  EXPECT_EQ(p().opener->revealed().size() - revealed, 1u);

  sending::run_toast_command(cmd(ToastCommand::Kind::CopyText, "copied"));
  EXPECT_EQ(p().clipboard->text(), "copied");
  // Writes now fail with this reason, and the copy command prints it to stderr after the "send:
  // couldn't copy: " prefix.
  p().clipboard->fail_writes_with("held");
  testing::internal::CaptureStderr();
  sending::run_toast_command(cmd(ToastCommand::Kind::CopyText, "x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "send: couldn't copy: held\n");
  p().clipboard->fail_writes_with("");

  const int reveals = p().window_reveals;
  sending::run_toast_command(cmd(ToastCommand::Kind::ShowWindow));
  EXPECT_EQ(p().window_reveals, reveals + 1);

  // The tone is started first so that the stop command has an effect to observe.
  sending::start_ring_tone();
  sending::run_toast_command(cmd(ToastCommand::Kind::StopRinging));
  EXPECT_FALSE(sending::is_ringing());

  // A retried announcement is handled again from the start, age included.
  ToastCommand retry = cmd(ToastCommand::Kind::RetryReceive);
  // The announcement goes through the receive path like a new one, so it appears first in the
  // received list under its own id.
  retry.announcement = base::Json::parse(R"({"id":"again","kind":"text","age":5,"text":"hi"})");
  sending::run_toast_command(retry);
  ASSERT_FALSE(received().empty());
  EXPECT_EQ(received().front().id, "again");
}

}  // namespace
