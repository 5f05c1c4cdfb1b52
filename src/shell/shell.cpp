#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shell/bridge_policy.h"
#include "shell/shell_internal.h"

namespace shell {
namespace {

// A step to run once the loop has been left.
struct OutsideStep {
  std::function<base::Status()> step;
  std::shared_ptr<std::promise<base::Status>> done;
};

// Main-thread state of the running application.
struct Running {
  const app::AppContext* context = nullptr;
  Hooks hooks;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  WebKitWebContext* web = nullptr;
  GdkPixbuf* icon = nullptr;
  int exit_code = 0;
  std::optional<base::Status> setup_failure;
  bool in_loop = false;
  std::optional<OutsideStep> outside;
};

// The main window's smallest size at which its views still read (no word
// broken in two, nothing wider than the window).
constexpr std::pair<int, int> MAIN_WINDOW_MIN_SIZE{360, 400};

// The question window's size, and how far a question window stands from the
// place of one already open.
constexpr int ASK_WINDOW_WIDTH = 400;
constexpr int ASK_WINDOW_HEIGHT = 280;
constexpr int ASK_WINDOW_STEP = 32;

Running* g_running = nullptr;
std::thread::id g_main_thread = std::this_thread::get_id();

std::string page_address(std::string_view page) {
  return std::string(APP_ORIGIN) + "/" + std::string(page);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(static_cast<Window*>(data)->label);
  return TRUE;  // request_close destroys the window itself when it closes
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The view and its content manager may outlive the window a little (pending
  // loads, replies): nothing of theirs may reach the freed record.
  g_signal_handlers_disconnect_by_data(w->view, w);
  if (w->content) g_signal_handlers_disconnect_by_data(w->content, w);
  if (!g_running) return;
  auto it = g_running->windows.find(w->label);
  if (it != g_running->windows.end() && it->second.get() == w) g_running->windows.erase(it);
}

// Only the program's own pages load; links, dropped files and new windows
// never replace or add to them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(nav);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri && is_local_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    if (bridge_log_enabled()) {
      std::fprintf(stderr, "shell: refused navigation to %s\n", uri ? uri : "(none)");
    }
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Sets one of WebKit's named features; a name this WebKit lacks is left alone.
void set_feature(WebKitSettings* settings, const char* id, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || !bridge_log_enabled()) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "shell: loaded %s in %s\n", uri ? uri : "(none)",
               static_cast<Window*>(data)->label.c_str());
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(static_cast<Window*>(data)->window), title);
}

// A web process that dies takes the page with it; load it again.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  if (bridge_log_enabled()) {
    std::fprintf(stderr, "shell: web process ended (%d) in %s\n", static_cast<int>(reason),
                 static_cast<Window*>(data)->label.c_str());
  }
  webkit_web_view_reload(view);
  return TRUE;
}

void present(Window& w) {
  gtk_widget_show_all(w.window);
  gtk_window_present(GTK_WINDOW(w.window));
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

gboolean run_setup(gpointer) {
  auto& r = *g_running;
  if (r.hooks.setup) {
    base::Status s = r.hooks.setup();
    if (!s) {
      r.setup_failure = s;
      r.exit_code = 101;
      gtk_main_quit();
    }
  }
  return G_SOURCE_REMOVE;
}

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Where a new question window stands: centred on the screen, or below and
// right of there, at the first place no open question window takes, so that
// none hides another. None when the screen is unknown (the window is centred).
std::optional<std::pair<int, int>> free_ask_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  std::vector<std::pair<int, int>> taken;
  for (const auto& [label, w] : g_running->windows) {
    if (!app::ask_id_from_label(label) || !gtk_widget_get_visible(w->window)) continue;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    taken.emplace_back(x, y);
  }
  const int left = area.x + std::max(0, (area.width - ASK_WINDOW_WIDTH) / 2);
  const int top = area.y + std::max(0, (area.height - ASK_WINDOW_HEIGHT) / 2);
  auto near = [](std::pair<int, int> a, std::pair<int, int> b) {
    return std::abs(a.first - b.first) < ASK_WINDOW_STEP && std::abs(a.second - b.second) < ASK_WINDOW_STEP;
  };
  for (std::size_t step = 0;; ++step) {
    std::pair<int, int> place{left + static_cast<int>(step) * ASK_WINDOW_STEP,
                              top + static_cast<int>(step) * ASK_WINDOW_STEP};
    bool free = std::none_of(taken.begin(), taken.end(), [&](auto t) { return near(t, place); });
    if (free) return place;
  }
}

}  // namespace

Window* find_window(std::string_view label) {
  if (!g_running) return nullptr;
  auto it = g_running->windows.find(label);
  return it == g_running->windows.end() ? nullptr : it->second.get();
}

WebKitWebContext* web_context() { return g_running ? g_running->web : nullptr; }

const app::CommandPermissions& permissions() { return g_running->context->permissions; }

const Hooks& hooks() { return g_running->hooks; }

base::Result<Window*> create_window(const WindowSpec& spec) {
  if (!g_running || !g_running->web) return base::error("the shell is not running");
  if (find_window(spec.label)) return base::error("a window labelled " + spec.label + " exists");
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = spec.label;
  w->content = webkit_user_content_manager_new();
  // A related view runs in the web process of the other one, instead of
  // starting one of its own. It keeps its own bridge; its settings are the
  // other one's (a web process serves its pages with the same settings).
  if (spec.related) {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spec.related->view,
                                           "settings", webkit_web_view_get_settings(spec.related->view),
                                           "user-content-manager", w->content, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_running->web,
                                           "user-content-manager", w->content, nullptr));
  }
  g_object_unref(w->content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page is a few cards: painting it directly costs far less than keeping
  // composited layers, above all without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebKit stretches a hidden page's timers (a 2 s interval fires every 3 s);
  // the main page keeps polling at its own pace while closed to the tray.
  set_feature(settings, "HiddenPageDOMTimerThrottling", false);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->first;
    hints.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(w->window), spec.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(w->window), spec.always_on_top);
  if (spec.position) {
    gtk_window_move(GTK_WINDOW(w->window), spec.position->first, spec.position->second);
  } else if (spec.center) {
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  if (spec.title_from_page) g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title_changed), w);
  attach_bridge(*w);
  attach_context_menu(*w);

  g_running->windows.emplace(w->label, std::move(owned));
  webkit_web_view_load_uri(w->view, page_address(spec.page).c_str());
  if (spec.visible) present(*w);
  return w;
}

void request_close(std::string_view label) {
  Window* w = find_window(label);
  if (!w) return;
  app::CloseAction action = app::CloseAction::hide;
  if (g_running->hooks.on_window_event) {
    action = g_running->hooks.on_window_event(label, app::WindowEvent::close_requested,
                                              tray_host_present());
  }
  switch (action) {
    case app::CloseAction::hide:
      gtk_widget_hide(w->window);
      break;
    case app::CloseAction::close:
      gtk_widget_destroy(w->window);  // on_destroy drops it from the list
      break;
    case app::CloseAction::quit:
      quit(0);
      break;
    case app::CloseAction::none:
      break;
  }
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)},
                             free_posted);
}

namespace {

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
std::vector<guint> g_quit_signal_sources;

// A logout, `kill` or Ctrl+C ends the program as "Quit" in the tray does.
gboolean on_quit_signal(gpointer) {
  quit(0);
  return G_SOURCE_CONTINUE;
}

void quit_on_signals() {
  for (int signal : QUIT_SIGNALS)
    g_quit_signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, nullptr));
}

// Once quitting has started, a second signal ends the process at once.
void default_quit_signals() {
  for (guint source : g_quit_signal_sources) g_source_remove(source);
  g_quit_signal_sources.clear();
  for (int signal : QUIT_SIGNALS) std::signal(signal, SIG_DFL);
}

// Takes the windows and the tray icon off the screen now, before the loop is
// left and nothing paints them any more.
void hide_all_main() {
  for (auto& [label, w] : g_running->windows) gtk_widget_hide(w->window);
  set_tray_visible_main(false);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

void quit(int code) {
  post_to_main([code] {
    if (!g_running || !g_running->in_loop) std::_Exit(code);
    g_running->exit_code = code;
    hide_all_main();
    default_quit_signals();
    gtk_main_quit();
  });
}

base::Status run_outside_loop(std::function<base::Status()> step) {
  auto done = std::make_shared<std::promise<base::Status>>();
  auto result = done->get_future();
  post_to_main([step = std::move(step), done]() mutable {
    if (!g_running || !g_running->in_loop || g_running->outside) {
      done->set_value(base::error("the shell is not running"));
      return;
    }
    hide_all_main();
    g_running->outside = OutsideStep{std::move(step), done};
    gtk_main_quit();
  });
  return result.get();
}

void show_main_window() {
  post_to_main([] {
    if (Window* w = find_window(app::MAIN_WINDOW_LABEL)) present(*w);
  });
}

void open_ask_window(std::int64_t id, std::string title) {
  post_to_main([id, title = std::move(title)] {
    if (!g_running) return;
    std::string label = "ask-" + std::to_string(id);
    if (Window* w = find_window(label)) {
      present(*w);
      return;
    }
    WindowSpec spec;
    spec.label = label;
    spec.page = std::string(app::MAIN_PAGE) + "#ask=" + std::to_string(id);
    spec.title = title.empty() ? "Vantrel" : title;
    spec.width = ASK_WINDOW_WIDTH;
    spec.height = ASK_WINDOW_HEIGHT;
    spec.always_on_top = true;
    spec.center = true;
    spec.position = free_ask_position();
    spec.related = find_window(app::MAIN_WINDOW_LABEL);
    auto made = create_window(spec);
    if (!made) {
      std::fprintf(stderr, "automations: couldn't open the question window: %s\n",
                   made.error().c_str());
      return;
    }
  });
}

void close_window(std::string_view label) {
  post_to_main([label = std::string(label)] { request_close(label); });
}

base::Result<int> run(const app::AppContext& context, Hooks hooks) {
  g_main_thread = std::this_thread::get_id();
  // The window's class (X11) and app id (Wayland) name the menu entry
  // "<id>.desktop", so docks show the window as that entry.
  const std::string app_id(app::APP_IDENTIFIER);
  quit_on_signals();
  g_set_prgname(app_id.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return base::error("cannot open the display");
  gdk_set_program_class(app_id.c_str());  // after gtk_init, which sets its own

  static Running running;
  running.context = &context;
  running.hooks = std::move(hooks);
  g_running = &running;

  if (context.default_icon) {
    running.icon = gdk_pixbuf_new_from_data(context.default_icon->data(), GDK_COLORSPACE_RGB, TRUE,
                                            8, app::ICON_SIZE, app::ICON_SIZE, app::ICON_SIZE * 4,
                                            nullptr, nullptr);
    gtk_window_set_default_icon(running.icon);
  }

  running.web = webkit_web_context_get_default();
  register_app_scheme(running.web);

  for (const auto& ws : context.windows) {
    if (!ws.create) continue;
    WindowSpec spec;
    spec.label = ws.label;
    spec.page = ws.url;
    spec.title = ws.title;
    spec.width = static_cast<int>(ws.width);
    spec.height = static_cast<int>(ws.height);
    spec.resizable = ws.resizable;
    spec.always_on_top = ws.always_on_top;
    spec.center = ws.center;
    spec.visible = ws.visible;
    if (ws.label == app::MAIN_WINDOW_LABEL) spec.min_size = MAIN_WINDOW_MIN_SIZE;
    auto made = create_window(spec);
    if (!made) return base::error(made.error());
  }

  g_idle_add_full(G_PRIORITY_HIGH, run_setup, nullptr, nullptr);
  running.in_loop = true;
  gtk_main();
  // A step asked to run outside the loop: it replaces the process, or the loop goes on.
  while (running.outside) {
    release_single_instance();
    base::Status failed = running.outside->step();
    reclaim_single_instance();
    set_tray_visible_main(true);
    running.outside->done->set_value(std::move(failed));
    running.outside.reset();
    gtk_main();
  }
  running.in_loop = false;
  if (running.setup_failure) return base::error("setup failed: " + running.setup_failure->error());
  return running.exit_code;
}

}  // namespace shell
