// Clipboard text through GTK on a real X display (run under xvfb-run), with a
// GTK loop on a thread of the test playing the program's main loop, and a
// second program on the display as the other side.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "notify/notify.h"
#include "platform/linux/clipboard_gtk.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The program's GTK thread: runs the default main context's loop.
class GtkThread : public ::testing::Environment {
 public:
  void SetUp() override {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&] {
      bool ok = gtk_init_check(nullptr, nullptr);
      loop_ = g_main_loop_new(g_main_context_default(), FALSE);
      ready.set_value(ok);
      if (ok) g_main_loop_run(loop_);
    });
    ASSERT_TRUE(started.get()) << "no display: run under xvfb-run";
  }

  void TearDown() override {
    g_main_context_invoke(
        g_main_context_default(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

// notify_clipboard_peer as a child process.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) : child_(CLIPBOARD_PEER, std::move(args)) {}

  // The next line the peer prints; empty after 10 seconds without one.
  std::string line() { return child_.read_line(); }

  // Ends the peer (an owner gives up the clipboard) and waits for it.
  void stop() {
    child_.close_input();
    child_.wait();
  }

 private:
  testing_child::ChildProcess child_;
};

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { notify::init_notify(nullptr, clipboard_, nullptr); }
  void TearDown() override { notify::init_notify(nullptr, nullptr, nullptr); }

  // Reads until the answer is no longer `previous` (other programs' changes
  // reach the display a little later), at most 30 seconds.
  base::Result<std::string> read_changed_from(const std::string& previous) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto text = notify::read_clipboard_text();
      std::string seen = text.ok() ? *text : text.error();
      if (seen != previous || std::chrono::steady_clock::now() > deadline) return text;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::shared_ptr<platform::GtkTextClipboard> clipboard_ =
      std::make_shared<platform::GtkTextClipboard>();
};

TEST_F(ClipboardTest, NoTextWhenEmptyOrOnlyAPicture) {
  ASSERT_TRUE(notify::copy_text_to_clipboard("before").ok());
  {
    Peer owner({"text", "soon gone"});
    ASSERT_EQ(owner.line(), "ready");
  }  // the owner exits: nobody holds the clipboard
  auto empty = read_changed_from("soon gone");
  ASSERT_FALSE(empty.ok()) << *empty;
  EXPECT_EQ(empty.error(), platform::CLIPBOARD_NO_TEXT);

  Peer picture({"image"});
  ASSERT_EQ(picture.line(), "ready");
  auto image = notify::read_clipboard_text();
  ASSERT_FALSE(image.ok()) << *image;
  EXPECT_EQ(image.error(), platform::CLIPBOARD_NO_TEXT);
}

TEST_F(ClipboardTest, TextGoesBothWaysBetweenPrograms) {
  const std::string ours = "from us: h\u00e9llo \u2713\nsecond line";
  ASSERT_TRUE(notify::copy_text_to_clipboard(ours).ok());
  EXPECT_EQ(notify::read_clipboard_text().value(), ours);
  {
    Peer reader({"read"});
    EXPECT_EQ(reader.line(), "from us: h\u00e9llo \u2713");
    EXPECT_EQ(reader.line(), "second line");
  }

  Peer owner({"text", "from them \u2713"});
  ASSERT_EQ(owner.line(), "ready");
  auto theirs = read_changed_from(ours);
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  EXPECT_EQ(*theirs, "from them \u2713");
}

TEST_F(ClipboardTest, TextThatIsNotUtf8IsNotConverted) {
  auto copied = notify::copy_text_to_clipboard("bad \xff\xfe bytes");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), platform::CLIPBOARD_NOT_CONVERTED);
}

// Two copies at once must not interleave: the clipboard holds one of them whole.
TEST_F(ClipboardTest, TwoCopiesAtOnceBothComplete) {
  const std::string a(100000, 'a');
  const std::string b(100000, 'b');
  base::Status first, second;
  std::thread ta([&] { first = notify::copy_text_to_clipboard(a); });
  std::thread tb([&] { second = notify::copy_text_to_clipboard(b); });
  ta.join();
  tb.join();
  EXPECT_TRUE(first.ok() && second.ok());
  auto text = notify::read_clipboard_text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(*text == a || *text == b);
}

// A call made on the GTK thread itself must run there at once: posting it and
// waiting would wait for ever.
TEST_F(ClipboardTest, CallOnTheGtkThreadRunsAtOnce) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  auto* job = new std::function<void()>([answer] {
    auto copied = notify::copy_text_to_clipboard("on the GTK thread");
    auto text = notify::read_clipboard_text();
    answer->set_value(copied.ok() && text.ok() ? *text : "failed");
  });
  g_main_context_invoke(
      g_main_context_default(),
      [](gpointer p) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(p);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      job);
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << "the GTK thread is stuck";
  EXPECT_EQ(future.get(), "on the GTK thread");
}

TEST(ClipboardWithoutLoop, AnswersAnErrorInsteadOfHanging) {
  GMainContext* nobody_runs = g_main_context_new();
  platform::GtkTextClipboard clipboard(nobody_runs, 200ms);
  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().rfind(platform::CLIPBOARD_UNKNOWN_ERROR, 0), 0u) << text.error();
  EXPECT_FALSE(clipboard.write_text("x").ok());
  g_main_context_unref(nobody_runs);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GtkThread);
  return RUN_ALL_TESTS();
}
