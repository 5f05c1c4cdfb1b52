// vantrel-harness started as a fresh install: the defaults answer, and the
// first change writes the settings file in its exact format.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/http_client.h"
#include "base/json.h"

namespace {

class Harness {
 public:
  explicit Harness(const std::filesystem::path& xdg) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(HARNESS_PATH, HARNESS_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    if (std::fscanf(out_, "PORT %d", &port_) != 1) port_ = 0;
  }
  ~Harness() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fclose(out_);
  }
  int port() const { return port_; }

  base::Json call(const std::string& cmd, const base::Json& args) {
    base::HttpClient client;
    base::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port_) + "/__bridge/invoke";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = base::Json{{"cmd", cmd}, {"args", args}, {"label", "main"}}.dump();
    req.total_timeout = std::chrono::seconds(10);
    auto res = client.perform(req);
    if (!res) return {{"transport", res.error().text}};
    return base::Json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/vantrel-harness-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Harness, FreshInstallAnswersDefaultsAndWritesTheExactFileOnFirstChange) {
  TempDir xdg;
  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);

  auto status = h.call("status", base::Json::object());
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["configured"], false);
  EXPECT_EQ(status["value"]["api_url"], "https://vantrel.app/api");
  EXPECT_TRUE(status["value"]["track"].is_null());
  EXPECT_EQ(status["value"]["update"], (base::Json{{"state", "idle"}, {"version", nullptr}}));
  EXPECT_EQ(status["value"]["notifications"], "off");

  auto config = h.call("get_config", base::Json::object());
  ASSERT_EQ(config["ok"], true) << config.dump();
  EXPECT_EQ(config["value"]["notifications"], true);
  EXPECT_EQ(config["value"]["access_token"], "");
  // Reading defaults writes nothing.
  EXPECT_FALSE(std::filesystem::exists(xdg.path / "vantrel" / "desktop.json"));

  auto set = h.call("set_config", {{"config", {{"api_url", "http://127.0.0.1:9/api"},
                                               {"open_links", true},
                                               {"access_token", "ignored"}}}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  EXPECT_TRUE(set["value"].is_null());

  auto file = base::read_file(xdg.path / "vantrel" / "desktop.json");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file,
            "{\n"
            "  \"api_url\": \"http://127.0.0.1:9/api\",\n"
            "  \"access_token\": \"\",\n"
            "  \"refresh_token\": \"\",\n"
            "  \"scrobble_listenbrainz\": false,\n"
            "  \"media_mode\": \"all\",\n"
            "  \"media_apps\": [],\n"
            "  \"seen_apps\": [],\n"
            "  \"notifications\": true,\n"
            "  \"notify_cursor\": \"\",\n"
            "  \"save_dir\": \"\",\n"
            "  \"open_links\": true,\n"
            "  \"automations\": true,\n"
            "  \"automations_off\": [],\n"
            "  \"run_commands\": \"off\",\n"
            "  \"approved_commands\": [],\n"
            "  \"share_clipboard\": false\n"
            "}");
}

TEST(Harness, UnknownCommandAndBadArgumentsAreErrorsNotCrashes) {
  TempDir xdg;
  Harness h(xdg.path);
  ASSERT_GT(h.port(), 0);
  auto unknown = h.call("Status", base::Json::object());
  EXPECT_EQ(unknown, (base::Json{{"ok", false}, {"error", "Command Status not found"}}));
  auto bad = h.call("set_autostart", {{"enabled", "true"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"],
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
            "expected a boolean");
  // The harness still answers after bad input.
  EXPECT_EQ(h.call("status", base::Json::object())["ok"], true);
}

}  // namespace
