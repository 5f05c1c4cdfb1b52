#include "app/setup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/action_desktop.h"
#include "app/context.h"
#include "app/second_copy.h"
#include "app/startup.h"
#include "app/tray_menu.h"
#include "app/window_events.h"
#include "config/config.h"
#include "platform/platform.h"
#include "send/send.h"
#include "shell/shell.h"
#include "updater/updater.h"

namespace app {
namespace {

// Written once on the main thread at the start of setup, before any thread
// that reads it exists.
state::StatePtr* g_running_state = nullptr;

struct ContextJob {
  base::Result<AppContext> result = base::error("the context thread did not run");
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context_entry();
  } catch (const std::exception& e) {
    job->result = base::error(e.what());
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
base::Result<AppContext> build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
  ContextJob job;
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// The menu entry, the icon and the start-at-login entry (when it is on) start
// `program`; a failure costs only the entry.
void place_on_desktop(const platform::Platform& platform, const std::filesystem::path& program) {
  if (platform.desktop_entry) {
    if (auto placed = platform.desktop_entry->place(program); !placed)
      std::fprintf(stderr, "vantrel: %s\n", placed.error().c_str());
  }
  if (platform.autostart) {
    if (auto pointed = platform.autostart->point_at(program); !pointed)
      std::fprintf(stderr, "vantrel: %s\n", pointed.error().c_str());
  }
}

// The self-update's settings from the context and the test hook; its restart
// leaves the shell's loop and executes the new program.
base::Status start_updater(const base::OrderedJson& settings,
                           const std::shared_ptr<platform::Platform>& platform) {
  auto setup = updater::updater_setup(settings, [](const char* name) { return std::getenv(name); });
  if (!setup) return base::error(setup.error());
  setup->restart = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    return shell::run_outside_loop([program, args] { return updater::replace_process(program, args); });
  };
  setup->runner = platform->command_runner;
  setup->place_on_desktop = [platform](const std::filesystem::path& program) {
    place_on_desktop(*platform, program);
  };
  updater::init_updater(std::move(*setup));
  return base::Status::success();
}

}  // namespace

const state::StatePtr* running_state() { return g_running_state; }

int print_version() {
  std::printf("%s\n", VANTREL_VERSION);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

base::Status setup_app(const Context& ctx) {
  if (!g_running_state) g_running_state = new state::StatePtr(ctx.state);
  init_action_desktop(*ctx.app.platform);
  run_startup_steps(ctx);
  // First: the tray icon is the one placed in the icon theme here.
  if (auto program = updater::program_to_start()) place_on_desktop(*ctx.app.platform, *program);
  auto tray = shell::create_tray([] { return build_tray_menu(); },
                                 [](const std::string& id) { on_tray_menu_event(id); });
  if (!tray) return tray;
  spawn_loop("updates", [app = ctx.app, updates = ctx.updates] {
    updater::update_check_loop(app, updates);
  });
  return base::Status::success();
}

int run_main() {
  // A second launch shows the running copy's window: two copies would each
  // save their own settings over the other's.
  if (!shell::become_single_instance(APP_IDENTIFIER)) return 0;
  // A copy of another session can't be reached over this bus: it ends here.
  auto platform = platform::linux_platform();
  if (!hold_one_copy(*platform)) return 1;

  // 1-2. The settings, or the defaults.
  config::Config settings = config::load_config(config::config_path());
  // 3-4. The shared records.
  auto state = std::make_shared<state::AppState>(std::move(settings));
  auto updates = std::make_shared<updater::Updates>();

  // 5. The shell's parts: the platform facilities (start at login among them),
  // the command handler, the setup step and the window-event handler.
  Context ctx;
  ctx.app.platform = platform;
  ctx.app.post_to_main = [](std::function<void()> fn) { shell::post_to_main(std::move(fn)); };
  ctx.app.show_main_window = [] { shell::show_main_window(); };
  ctx.app.refresh_tray_menu = [] { refresh_tray_menu(); };
  ctx.app.open_ask_window = [](std::int64_t id, std::string title) {
    shell::open_ask_window(id, std::move(title));
  };
  ctx.app.close_window = [](std::string label) { shell::close_window(label); };
  ctx.app.tray_shown = [] { return shell::tray_host_present(); };
  ctx.state = state;
  ctx.updates = updates;

  // 6. The application context, on a thread of its own.
  auto context = build_context_on_big_stack();
  if (!context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n",
                 context.error().c_str());
    return 101;
  }
  ctx.app.version = context->version;
  if (auto started = start_updater(context->plugins["updater"], ctx.app.platform); !started) {
    std::fprintf(stderr, "failed to set up the updater: %s\n", started.error().c_str());
    return 101;
  }

  shell::Hooks hooks;
  hooks.invoke = [ctx](Call call) { return invoke_handler(ctx, std::move(call)); };
  hooks.setup = [ctx] { return setup_app(ctx); };
  hooks.on_window_event = [](std::string_view label, WindowEvent event, bool tray_shown) {
    return on_window_event(label, event, tray_shown);
  };

  // 7. The loop, until "Quit".
  auto code = shell::run(*context, std::move(hooks));
  if (!code) {
    std::fprintf(stderr, "error while running Vantrel desktop: %s\n", code.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  // Downloads end with their temporary files removed; the queue on disk keeps
  // them for the next start.
  sending::cancel_downloads();
  // The loops and tasks end with the process: no destructor runs under them.
  std::fflush(nullptr);
  std::_Exit(*code);
}

}  // namespace app
