// vantrel-harness: reads the settings file as the program does, builds the
// real AppState and serves the real command surface as
//   POST /__bridge/invoke  {"cmd": name, "args": {...}, "label": window label}
// answered {"ok": true, "value": ...} or {"ok": false, "error": text}.
// Its first line on standard output is "PORT <n>". It starts as the program
// does, in everything that needs no display (app/startup.h: what a killed run
// left is removed, then now playing, the device list, the notification
// long-poll and the automations engine run), and runs the update loop when
// VANTREL_UPDATE_ENDPOINT is set. Its file picker answers with the paths in
// VANTREL_HARNESS_PICK. "plugin:window|close" answers as the shell does (the
// harness has no window to close). Its update check takes the same test hook
// as the program, never the built-in endpoint; its restart only records
// "restarting" and the harness goes on serving. With VANTREL_HARNESS_DESKTOP=1
// the actions and the trigger watcher get this desktop's real parts (those
// that need no window of the program); without it they have none, and every
// desktop action answers that this desktop can't do it. It takes up the
// downloads the store owes at start, and SIGTERM, SIGINT and SIGHUP end it as
// "Quit" ends the program: downloads stop and stay in the store, exit code 0.
// For tests, VANTREL_HARNESS_KILL_AT stops it with SIGKILL at a named step.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "state/app_state.h"
#include "app/action_desktop.h"
#include "app/commands.h"
#include "app/context.h"
#include "app/second_copy.h"
#include "app/startup.h"
#include "base/json.h"
#include "base/step_probe.h"
#include "config/config.h"
#include "connection_threads.h"
#include "env_file_picker.h"
#include "main_queue.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_folder_picker.h"
#include "platform/fake/fake_notifications.h"
#include "platform/platform.h"
#include "send/receive.h"
#include "state/update_status.h"
#include "updater/updater.h"

#ifdef VANTREL_HARNESS_ASSETS
#include "shell/assets.h"
#endif

namespace {

std::string bridge_reply(const app::Answer& a) {
  if (a.ok) return "{\"ok\":true,\"value\":" + a.text + "}";
  return "{\"ok\":false,\"error\":" + base::json_quote(a.text) + "}";
}

app::Answer invoke(const app::Context& ctx, harness::MainQueue& main_queue, const std::string& body) {
  auto request = base::parse_json_strict(body);
  if (!request || !request->is_object() || !(*request)["cmd"].is_string())
    return {false, "bad bridge request"};
  app::Call call;
  call.cmd = (*request)["cmd"].get<std::string>();
  if (request->contains("args")) call.payload = (*request)["args"];
  if (request->contains("label") && (*request)["label"].is_string())
    call.window_label = (*request)["label"].get<std::string>();
  else
    call.window_label = "main";
  // The shell's one built-in: a page closes its own window, whatever label
  // the arguments name.
  if (call.cmd == "plugin:window|close") {
    ctx.app.close_window(call.window_label);
    return {true, "null"};
  }

  // Answers once; a call dropped without an answer still gets one.
  struct Responder {
    std::promise<app::Answer> promise;
    std::once_flag once;
    void answer(app::Answer a) {
      std::call_once(once, [&] { promise.set_value(std::move(a)); });
    }
    ~Responder() { answer({false, "The command ended without an answer."}); }
  };
  auto responder = std::make_shared<Responder>();
  auto future = responder->promise.get_future();
  call.respond = [responder](app::Answer a) { responder->answer(std::move(a)); };
  main_queue.post([&ctx, call = std::move(call), responder]() mutable {
    std::string name = call.cmd;
    if (!app::invoke_handler(ctx, std::move(call)))
      responder->answer({false, "Command " + name + " not found"});
  });
  responder.reset();
  return future.get();
}

int g_quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const int saved = errno;
  char c = 0;
  (void)!::write(g_quit_pipe[1], &c, 1);
  errno = saved;
}

// The program's quit path, run on a thread of its own when a quit signal
// comes; a handler only wakes it. Children get the default handlers back when
// they start another program.
void quit_on_signals() {
  if (::pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    char c;
    while (::read(g_quit_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    sending::cancel_downloads();
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

// VANTREL_HARNESS_KILL_AT names a step (base/step_probe.h) at which the
// harness kills itself, as a kill -9 would at that moment.
const char* g_kill_at = nullptr;

void kill_at_step(std::string_view step) {
  if (step == g_kill_at) ::raise(SIGKILL);
}

void install_kill_probe() {
  g_kill_at = std::getenv("VANTREL_HARNESS_KILL_AT");
  if (g_kill_at && *g_kill_at) base::set_step_probe(kill_at_step);
}

}  // namespace

int main() {
  quit_on_signals();
  install_kill_probe();
  auto main_queue = std::make_unique<harness::MainQueue>();
  auto cfg = config::load_config(config::config_path());

  app::Context ctx;
  ctx.app.version = VANTREL_VERSION;
  // The desktop's own parts where no display is needed; a clipboard and a
  // notification server of the harness's own where one would be.
  ctx.app.platform = platform::linux_platform();
  ctx.app.platform->clipboard = std::make_shared<platform::FakeClipboard>();
  ctx.app.platform->notifications = std::make_shared<platform::FakeNotifications>();
  // No display for a folder chooser: every pick is cancelled.
  ctx.app.platform->folder_picker = std::make_shared<platform::FakeFolderPicker>();
  ctx.app.platform->file_picker = std::make_shared<harness::EnvFilePicker>();
  if (!app::hold_one_copy(*ctx.app.platform)) return 1;
  ctx.app.post_to_main = [q = main_queue.get()](std::function<void()> fn) { q->post(std::move(fn)); };
  ctx.state = std::make_shared<state::AppState>(std::move(cfg));
  ctx.updates = std::make_shared<updater::Updates>();
  // The automations engine runs as in the program; its question windows have
  // no display here, so opening and closing them does nothing.
  ctx.app.open_ask_window = [](std::int64_t, std::string) {};
  ctx.app.close_window = [](std::string) {};
  if (const char* desktop = std::getenv("VANTREL_HARNESS_DESKTOP"); desktop && std::string(desktop) == "1")
    app::init_action_desktop(*ctx.app.platform);
  // The program's own start-up, all of it that needs no display.
  app::run_startup_steps(ctx);

  auto updates = updater::updater_setup(app::updater_plugin_settings(),
                                       [](const char* name) { return std::getenv(name); });
  if (!updates) {
    std::fprintf(stderr, "harness: %s\n", updates.error().c_str());
    return 1;
  }
  updates->restart = [](const std::filesystem::path&, const std::vector<std::string>&) {
    return base::Status::success();
  };
  updates->runner = ctx.app.platform->command_runner;
  const char* endpoint = std::getenv("VANTREL_UPDATE_ENDPOINT");
  const bool hooked = endpoint && *endpoint;
  if (!hooked) updates->settings.endpoints.clear();  // tests never reach the real service
  updater::init_updater(std::move(*updates));
  if (hooked) {
    std::thread([app = ctx.app, updates = ctx.updates] {
      updater::update_check_loop(app, updates);
    }).detach();
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.new_task_queue = [] { return new harness::ConnectionThreads; };
  server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(bridge_reply(invoke(ctx, *main_queue, req.body)), "application/json");
  });
#ifdef VANTREL_HARNESS_ASSETS
  server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::string key = shell::asset_key_for_path(req.path == "/" ? "" : req.path);
    auto bytes = shell::read_asset(key);
    if (!bytes) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", std::string(shell::content_security_policy()));
    res.set_content(std::move(*bytes), std::string(shell::content_type_for(key)));
  });
#endif

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "harness: couldn't listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
