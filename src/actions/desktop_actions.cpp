// "notify", "open_url", "open_app" and "clipboard": something in front of the
// user, or on the clipboard.
#include <algorithm>
#include <cmath>

#include "actions/desktop_parts.h"
#include "actions/handlers.h"
#include "actions/params.h"
#include "actions/start_apps.h"
#include "base/utf8.h"
#include "notify/notify.h"

namespace actions {
namespace {

// Limit passed to utf8_prefix and to param_text for the text put on the clipboard.
constexpr std::size_t CLIPBOARD_CHARS = 20000;

// 1..5, fraction dropped; 3 when absent.
std::uint8_t notify_priority(const base::Json& params) {
  auto p = param_number(params, "priority");
  if (!p) return 3;
  // Example: 4.7 truncates to 4; 0.2 truncates to 0 and clamps to 1; 9 clamps to 5; a missing
  // priority gives 3.
  return static_cast<std::uint8_t>(std::clamp(std::trunc(*p), 1.0, 5.0));
}

ActionOutcome notify_action(const state::StatePtr&, const automations::ActionRequest& action,
                            const base::Json& params, const config::Config&) {
  std::string title = param_text(params, "title", 200);
  std::string message = param_text(params, "message", 2000);
  std::string link = param_text(params, "click", 2000);
  // The "click" link wins, and "url" is read only when "click" gives empty text.
  if (link.empty()) link = param_text(params, "url", 2000);
  // An empty title alone is accepted, because the automation's name stands in for it below; only
  // both empty is refused.
  if (title.empty() && message.empty()) return failed("Nothing to show: the title and message are empty");
  std::string key = param_text(params, "key", 64);
  notify::Toast toast;
  // Without a key, each action gets its own tag from its id; with a key, every toast given that
  // key shares one tag.
  toast.tag = key.empty() ? "vantrel-auto-" + std::to_string(action.id) : "vantrel-auto-key-" + key;
  toast.title = title.empty() ? action.automation : title;
  if (!message.empty()) toast.body = message;
  // A link that is not http or https is dropped quietly, and the toast still shows without it.
  if (is_web_link(link)) toast.click_url = link;
  toast.priority = notify_priority(params);
  // A toast the desktop refused did not show anything: that is a failure.
  if (auto s = notify::try_show_toast(std::move(toast)); !s) return failed("Couldn't show it: " + s.error());
  return succeeded("Shown");
}

ActionOutcome open_url_action(const state::StatePtr&, const automations::ActionRequest&,
                              const base::Json& params, const config::Config&) {
  std::string url = param_text(params, "url", 2100);
  // The link is checked before the opener is looked up, so a bad link is refused even on a desktop
  // without a browser.
  if (!is_web_link(url)) return failed("Only http and https links can be opened");
  auto opener = desktop().opener;
  if (!opener) return failed("Couldn't open it: this desktop has no browser");
  if (auto s = opener->open_url(url); !s) return failed("Couldn't open it: " + s.error());
  return succeeded("Opened in the browser");
}

ActionOutcome open_app_action(const state::StatePtr&, const automations::ActionRequest&,
                              const base::Json& params, const config::Config&) {
  std::string app = param_text(params, "app", 200);
  if (app.empty()) return failed("Which app? The app name is empty");
  // The Start menu search and the launch run on the task pool, and desktop() is read inside the
  // job.
  return run_blocking_outcome([app] {
    auto apps = desktop().apps;
    // A desktop without app lookup answers as if the app were not in the Start menu.
    if (!apps) return failed("Couldn't find an app called \u201c" + app + "\u201d in the Start menu");
    auto started = launch_start_app(*apps, app);
    if (!started) return failed(started.error());
    return succeeded("Opened " + *started);
  });
}

ActionOutcome clipboard_action(const state::StatePtr&, const automations::ActionRequest&,
                               const base::Json& params, const config::Config&) {
  std::string text;
  auto it = params.is_object() ? params.find("text") : params.end();
  // A string "text" is taken as it is and only cut by utf8_prefix; any other form goes through
  // param_text with the same limit.
  if (params.is_object() && it != params.end() && it->is_string())
    text = std::string(base::utf8_prefix(it->get_ref<const std::string&>(), CLIPBOARD_CHARS));
  else
    text = param_text(params, "text", CLIPBOARD_CHARS);
  // An empty text is not refused and still goes to the clipboard.
  if (auto s = notify::copy_text_to_clipboard(text); !s)
    return failed("Couldn't use the clipboard: " + s.error());
  return succeeded("Copied to the clipboard");
}

}  // namespace

void add_desktop_handlers(HandlerTable& table) {
  table["notify"] = notify_action;
  table["open_url"] = open_url_action;
  table["open_app"] = open_app_action;
  table["clipboard"] = clipboard_action;
}

}  // namespace actions
