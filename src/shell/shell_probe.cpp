// A test program: runs the real shell on a test context and checks, from inside
// its pages, what the page can reach: the app:// files with their types and
// policy, 404 for the rest, the bridge's answers (own command answered from
// another thread, refusals, "not found"), navigation away refused, and a
// question window that closes only itself; a SIGTERM takes every window off
// the screen before the loop ends and gives a second one its default effect.
// Prints one line per check; exit code 0 when all hold. Needs a display
// (xvfb-run).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "shell/assets.h"
#include "shell/shell_internal.h"

// Last: Xlib defines Status, None and Bool as macros; Status is base's too.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace {

int g_failures = 0;
std::vector<std::string> g_closed;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++g_failures;
}

// Runs fn after ms on the main loop.
void later(int ms, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Waits until the window's page has loaded (at most a minute: a loaded machine
// may take long to start the web process), then runs fn.
void when_loaded(const std::string& label, std::function<void(shell::Window&)> fn, int tries = 1200) {
  shell::Window* w = shell::find_window(label);
  if (w && !webkit_web_view_is_loading(w->view) && webkit_web_view_get_uri(w->view)) {
    fn(*w);
    return;
  }
  if (tries == 0) {
    check(false, "window " + label + " loads its page");
    shell::quit(1);
    return;
  }
  later(50, [label, fn, tries] { when_loaded(label, fn, tries - 1); });
}

// Runs an async function body in the page; fn gets its JSON result ("" on error).
void in_page(shell::Window& w, const std::string& body, std::function<void(std::string)> fn) {
  auto* cb = new std::function<void(std::string)>(std::move(fn));
  webkit_web_view_call_async_javascript_function(
      w.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* cb = static_cast<std::function<void(std::string)>*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        std::string out;
        if (v) {
          char* json = jsc_value_to_json(v, 0);
          out = json ? json : "";
          g_free(json);
          g_object_unref(v);
        } else {
          std::printf("script error: %s\n", err ? err->message : "?");
          if (err) g_error_free(err);
        }
        (*cb)(out);
        delete cb;
      },
      cb);
}

// Runs `body` in the window's page until its result is `wanted` (at most a
// minute: the page's script may draw late on a loaded machine); fn gets the
// last result.
void in_page_until(const std::string& label, const std::string& body, const std::string& wanted,
                   std::function<void(std::string)> fn, int tries = 1200) {
  shell::Window* w = shell::find_window(label);
  if (!w) return fn("");
  in_page(*w, body, [label, body, wanted, fn, tries](std::string result) {
    if (tries > 0 && result != wanted) {
      later(50, [label, body, wanted, fn, tries] { in_page_until(label, body, wanted, fn, tries - 1); });
      return;
    }
    fn(std::move(result));
  });
}

constexpr const char* PAGE_CHECKS = R"JS(
  // Replies come as JSON text, which the page parses.
  const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.vantrel.postMessage({cmd, args}));
  const head = async (path) => {
    const r = await fetch(path);
    return {status: r.status, type: r.headers.get('content-type'),
            csp: r.headers.get('content-security-policy'), size: (await r.text()).length};
  };
  return {
    index: await head('/index.html'),
    missing: await head('/no-such-file.js'),
    upper: await head('/INDEX.HTML'),
    echo: await call('echo', {text: 'hi', n: 2}),
    failing: await call('fail', {}),
    unknown: await call('no_such_command', {}),
    show: await call('plugin:window|show', {label: 'main'}),
    dialog: await call('plugin:dialog|open', {}),
    title: await call('plugin:window|title', {}),
    noname: await call(undefined, {}),
    deep: await call('echo', (() => { let v = {}; for (let i = 0; i < 200; i++) v = {a: v}; return v; })()),
  };
)JS";

std::string ask_places(const std::vector<std::string>& labels, bool* distinct) {
  std::vector<std::pair<int, int>> places;
  std::string text;
  for (const auto& label : labels) {
    shell::Window* w = shell::find_window(label);
    int x = -1, y = -1;
    if (w) gdk_window_get_root_origin(gtk_widget_get_window(w->window), &x, &y);
    places.emplace_back(x, y);
    text += " " + label + "@" + std::to_string(x) + "," + std::to_string(y);
  }
  *distinct = true;
  for (std::size_t i = 0; i < places.size(); ++i)
    for (std::size_t j = i + 1; j < places.size(); ++j)
      if (places[i] == places[j]) *distinct = false;
  return text;
}

// A third question, closed; a fourth opens where no open one stands.
void check_free_question_places() {
  shell::open_ask_window(5, "");
  when_loaded("ask-5", [](shell::Window&) {
    shell::request_close("ask-5");
    shell::open_ask_window(9, "");
    when_loaded("ask-9", [](shell::Window&) {
      bool distinct = false;
      std::string places = ask_places({"ask-8", "ask--3", "ask-9"}, &distinct);
      check(shell::find_window("ask-5") == nullptr && distinct,
            "after the last of three question windows closed, a fourth stands apart from the open ones (" +
                places + ")");
      ::kill(::getpid(), SIGTERM);  // quits as a logout does; checked once the loop is left
    });
  });
}

// Two questions at once: the second window stands below and right of the
// first instead of on top of it, and a negative id has its question page.
void check_question_windows() {
  shell::open_ask_window(8, "");
  shell::open_ask_window(-3, "");
  when_loaded("ask-8", [](shell::Window&) {
    when_loaded("ask--3", [](shell::Window&) {
      later(300, [] {
        int ax = 0, ay = 0, bx = 0, by = 0;
        gtk_window_get_position(GTK_WINDOW(shell::find_window("ask-8")->window), &ax, &ay);
        gtk_window_get_position(GTK_WINDOW(shell::find_window("ask--3")->window), &bx, &by);
        check(bx - ax == 32 && by - ay == 32,
              "the second question window stands 32 px below and right of the first (" + std::to_string(ax) +
                  "," + std::to_string(ay) + " and " + std::to_string(bx) + "," + std::to_string(by) + ")");
        in_page_until("ask--3", "return document.querySelector('main')?.dataset.view ?? null;", "\"ask\"",
                      [](std::string view) {
                        check(view == "\"ask\"", "the window of a negative id shows the question view (" + view + ")");
                        check_free_question_places();
                      });
      });
    });
  });
}

// Closing "main" hides it, and its page knows: a hidden page draws nothing.
void check_hidden_page() {
  shell::request_close("main");
  later(500, [] {
    shell::Window* m = shell::find_window("main");
    check(m && !gtk_widget_get_mapped(m->window), "a closed main window is unmapped");
    in_page(*m, "return document.visibilityState;", [](std::string hidden) {
      check(hidden == "\"hidden\"", "the hidden window's page is hidden (" + hidden + ")");
      shell::show_main_window();
      later(500, [] {
        in_page(*shell::find_window("main"), "return document.visibilityState;", [](std::string shown) {
          check(shown == "\"visible\"", "shown again, its page is visible (" + shown + ")");
          check_question_windows();
        });
      });
    });
  });
}

void check_page(shell::Window& main) {
  in_page(main, PAGE_CHECKS, [](std::string out) {
    auto parsed = base::parse_json_strict(out);
    check(parsed.ok(), "the page's checks ran");
    if (!parsed.ok()) {
      shell::quit(1);
      return;
    }
    const auto& r = *parsed;
    check(r["index"]["status"] == 200 &&
              r["index"]["type"].is_string() &&
              r["index"]["type"].get<std::string>().rfind("text/html", 0) == 0 &&
              r["index"]["size"].get<int>() > 0,
          "app://localhost/index.html is served as text/html");
    std::string csp(shell::content_security_policy());
    check(csp.empty() ? r["index"]["csp"].is_null() : r["index"]["csp"] == csp,
          "the page carries the program's Content-Security-Policy");
    check(r["missing"]["status"] == 404, "an absent file answers 404");
    check(r["upper"]["status"] == 404, "keys match case-sensitively");
    check(r["echo"] == base::Json::parse(R"({"ok":true,"value":{"text":"hi","n":2}})"),
          "an own command answered from another thread round-trips with its arguments");
    check(r["failing"] == base::Json::parse(R"({"ok":false,"error":"boom \"quoted\" \u00fc"})"),
          "an error answer reaches the page as its text");
    check(r["unknown"]["error"] == "Command no_such_command not found",
          "an unknown command is not found");
    check(r["show"]["error"] == "Command plugin:window|show not allowed by ACL",
          "an ungranted built-in is refused");
    check(r["dialog"]["error"] == "Command plugin:dialog|open not allowed by ACL",
          "dialogs are refused");
    check(r["title"]["error"] == "Command title not found",
          "a granted built-in the shell lacks is not found");
    check(r["noname"]["ok"] == false, "a call without a command name fails");
    check(r["deep"]["ok"] == false && r["deep"]["error"].is_string() &&
              r["deep"]["error"].get<std::string>().rfind("The call's arguments could not be read", 0) == 0,
          "arguments nested too deeply are refused, the command is not run");

    shell::Window* w = shell::find_window("main");
    in_page(*w, "location.href = 'https://example.com/'; return 1;", [](std::string) {
      later(1500, [] {
        shell::Window* w = shell::find_window("main");
        std::string uri = webkit_web_view_get_uri(w->view);
        check(uri.rfind("app://localhost/", 0) == 0, "navigation away from app:// is refused");
        shell::open_ask_window(7, "");
        when_loaded("ask-7", [](shell::Window& ask) {
          check(std::string(gtk_window_get_title(GTK_WINDOW(ask.window))) == "Vantrel",
                "a question window without a title is titled Vantrel");
          // The page asks to close "main": only its own window closes. Its
          // answer cannot come back here: the page is gone with the window.
          in_page(ask, "window.webkit.messageHandlers.vantrel.postMessage("
                       "{cmd: 'plugin:window|close', args: {label: 'main'}}); return 1;",
                  [](std::string) {
                    later(500, [] {
                      check(shell::find_window("ask-7") == nullptr, "the question window closed");
                      shell::Window* m = shell::find_window("main");
                      check(m && gtk_widget_get_visible(m->window), "the main window stays shown");
                      check(g_closed == std::vector<std::string>{"ask-7"},
                            "the close went through the window-event handler");
                      check_hidden_page();
                    });
                  });
        });
      });
    });
  });
}

// The labels of the windows open when the probe quits.
const char* const OPEN_AT_QUIT[] = {"main", "ask-8", "ask--3", "ask-9"};

// Right after the loop, still in the wind-down: the X server (asked on a
// connection of its own, which flushes nothing of the shell's) shows none of
// the windows, and SIGTERM, SIGINT and SIGHUP are back to their defaults.
void check_quit_state() {
  Display* own = XOpenDisplay(nullptr);
  std::string shown;
  for (const char* label : OPEN_AT_QUIT) {
    shell::Window* w = shell::find_window(label);
    GdkWindow* gw = w ? gtk_widget_get_window(w->window) : nullptr;
    if (!gw) {
      shown += std::string(" ") + label + " (gone)";
      continue;
    }
    XWindowAttributes a{};
    if (!own || !XGetWindowAttributes(own, GDK_WINDOW_XID(gw), &a) || a.map_state != IsUnmapped)
      shown += std::string(" ") + label;
  }
  if (own) XCloseDisplay(own);
  check(shown.empty(), "after a SIGTERM every window is off the screen before the loop ends (shown:" +
                           shown + ")");
  std::string caught;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) caught += " " + std::to_string(sig);
  }
  check(caught.empty(), "once quitting started, a second signal ends the process at once (caught:" +
                            caught + ")");
}

}  // namespace

int main() {
  auto context = app::generate_context();
  if (!context) return 2;
  shell::Hooks hooks;
  hooks.setup = [] {
    when_loaded("main", check_page);
    return base::Status::success();
  };
  hooks.invoke = [](app::Call call) {
    if (call.cmd == "echo") {
      std::thread([call] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        call.respond(app::Answer{true, call.payload.dump()});
      }).detach();
      return true;
    }
    if (call.cmd == "fail") {
      call.respond(app::Answer{false, "boom \"quoted\" \u00fc"});
      return true;
    }
    return false;
  };
  hooks.on_window_event = [](std::string_view label, app::WindowEvent event, bool) {
    if (event == app::WindowEvent::close_requested) g_closed.emplace_back(label);
    return app::ask_id_from_label(label) ? app::CloseAction::close : app::CloseAction::hide;
  };
  auto code = shell::run(*context, hooks);
  if (!code) {
    std::printf("FAILED: %s\n", code.error().c_str());
    return 1;
  }
  if (*code == 0) check_quit_state();
  std::fflush(nullptr);
  std::_Exit(*code == 0 && g_failures == 0 ? 0 : 1);  // the page's own calls may still be answering
}
