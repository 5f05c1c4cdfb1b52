#include "app/startup.h"

#include <pthread.h>

#include <array>
#include <string_view>
#include <thread>
#include <utility>

#include "app/leftovers.h"
#include "automations/automations.h"
#include "notify/notify.h"
#include "nowplaying/now_playing.h"
#include "send/download_queue.h"
#include "send/send.h"
#include "store/program_store.h"
#include "updater/updater.h"

namespace app {
namespace {

constexpr const char* STORE_TROUBLE_TAG = "vantrel-store";

struct StartupStep {
  std::string_view name;
  void (*run)(const Context& ctx);
};

void remove_leftovers(const Context& ctx) { remove_write_leftovers(*ctx.app.platform); }

void remove_update_leftovers(const Context&) { updater::clean_up_updates(); }

void start_notifications(const Context& ctx) {
  notify::init_notify(ctx.app.platform->notifications, ctx.app.platform->clipboard,
                      ctx.app.platform->opener);
}

// Said once a run, the first time the store can't be opened or written.
void tell_store_trouble(const Context&) {
  store::on_store_trouble([](const std::string& text) {
    notify::Toast toast;
    toast.tag = STORE_TROUBLE_TAG;
    toast.title = "Vantrel can't write its store";
    toast.body = text;
    toast.priority = 3;
    notify::show_toast(std::move(toast));
  });
}

void start_sending(const Context& ctx) {
  sending::init_send(ctx.app, ctx.state);
  sending::start_device_refresh(ctx.state);
}

// Files announced before the last run ended and not yet saved, and the partial
// downloads of a killed run: taken up whenever the store opens or works
// again, on a task of its own, never waited for.
void take_up_downloads(const Context& ctx) { sending::take_up_owed_downloads(ctx.state); }

void start_automations(const Context& ctx) { automations::start_automations(ctx.app, ctx.state); }

void start_now_playing(const Context& ctx) {
  nowplaying::NowPlayingOptions options;
  options.sessions = ctx.app.platform->media_sessions;
  spawn_loop("now-playing", [state = ctx.state, options = std::move(options)]() mutable {
    nowplaying::now_playing_loop(state, std::move(options));
  });
}

void start_notification_poll(const Context& ctx) {
  spawn_loop("notify", [state = ctx.state] { notify::notify_loop(state); });
}

// Add a step here and both the program and the harness take it.
constexpr std::array STEPS = {
    StartupStep{"write leftovers", remove_leftovers},
    StartupStep{"update leftovers", remove_update_leftovers},
    StartupStep{"notifications", start_notifications},
    StartupStep{"store trouble", tell_store_trouble},
    StartupStep{"sending", start_sending},
    StartupStep{"owed downloads", take_up_downloads},
    StartupStep{"automations", start_automations},
    StartupStep{"now playing", start_now_playing},
    StartupStep{"notification poll", start_notification_poll},
};

}  // namespace

void run_startup_steps(const Context& ctx) {
  for (const auto& step : STEPS) step.run(ctx);
}

void spawn_loop(const char* name, std::function<void()> body) {
  std::thread t(std::move(body));
  pthread_setname_np(t.native_handle(), name);
  t.detach();
}

}  // namespace app
