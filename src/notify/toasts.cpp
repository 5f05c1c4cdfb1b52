#include "notify/toasts.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "base/percent.h"
#include "notify/activation.h"

namespace notify {
namespace {

struct ShownToast {
  std::string tag_hash;
  platform::ShownNotice notice;
  ActivationContext context;
};

struct Parts {
  std::shared_ptr<platform::Notifications> notifications;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Opener> opener;
};

std::mutex g_parts_mutex;
Parts g_parts;

// Held for a whole show or dismissal, so that two of them for one tag cannot
// cross: the second sees what the first left in SHOWN_TOASTS.
std::mutex g_order_mutex;

std::mutex g_shown_mutex;  // guards SHOWN_TOASTS
std::deque<ShownToast> SHOWN_TOASTS;

Parts parts() {
  std::lock_guard<std::mutex> l(g_parts_mutex);
  return g_parts;
}

std::optional<platform::ShownNotice> shown_with(const std::string& tag_hash) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  for (const ShownToast& t : SHOWN_TOASTS)
    if (t.tag_hash == tag_hash) return t.notice;
  return std::nullopt;
}

void remember(ShownToast toast) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  std::erase_if(SHOWN_TOASTS, [&](const ShownToast& t) { return t.tag_hash == toast.tag_hash; });
  SHOWN_TOASTS.push_back(std::move(toast));
  while (SHOWN_TOASTS.size() > SHOWN_TOASTS_MAX) SHOWN_TOASTS.pop_front();
}

std::optional<platform::ShownNotice> forget(const std::string& tag_hash) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  for (auto it = SHOWN_TOASTS.begin(); it != SHOWN_TOASTS.end(); ++it) {
    if (it->tag_hash != tag_hash) continue;
    platform::ShownNotice notice = it->notice;
    SHOWN_TOASTS.erase(it);
    return notice;
  }
  return std::nullopt;
}

// A click reported by the desktop. Only notices this program shows now, as
// shown by the very server that reports the click, are acted on.
void on_notice_clicked(const platform::ShownNotice& notice, const std::string& key) {
  std::optional<ActivationContext> context;
  {
    std::lock_guard<std::mutex> l(g_shown_mutex);
    for (const ShownToast& t : SHOWN_TOASTS)
      if (t.notice == notice) context = t.context;
  }
  if (!context) return;
  std::optional<std::uint64_t> button = activation_button(key);
  (void)on_toast_activated(*context, button.has_value(), button.value_or(0));
}

std::string notice_body(const Toast& t) {
  std::string body = t.body.value_or("");
  const std::string attribution = t.attribution.value_or("");
  if (!attribution.empty()) body += (body.empty() ? "" : "\n") + attribution;
  return body;
}

// The picture types notification servers load (through GdkPixbuf or Qt),
// in any case.
bool is_picture_extension(std::string_view ext) {
  for (std::string_view known : {"png", "jpg", "jpeg", "gif", "webp", "bmp"})
    if (base::ascii_iequals(ext, known)) return true;
  return false;
}

}  // namespace

ToastButton command_button(std::string label, ToastCommand command) {
  ToastButton b;
  b.label = std::move(label);
  b.command = std::move(command);
  b.clear = true;
  return b;
}

std::optional<std::string> file_url(const std::string& path) {
  std::string_view name = path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!is_picture_extension(ext)) return std::nullopt;

  std::error_code ec;
  std::string full = std::filesystem::absolute(path, ec).string();
  if (ec) full = path;
  std::string url = "file://";
  std::size_t start = 0;
  while (start < full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    url += base::url_encode(std::string_view(full).substr(start, end - start));
    if (end < full.size()) url += '/';
    start = end + 1;
  }
  return url;
}

platform::Notice toast_notice(const Toast& t) {
  platform::Notice n;
  n.title = t.title;
  n.body = notice_body(t);
  if (t.logo_path) n.icon_url = file_url(*t.logo_path).value_or("");
  if (t.image_path) n.image_url = file_url(*t.image_path).value_or("");
  for (std::size_t i = 0; i < t.buttons.size(); ++i)
    n.buttons.push_back({"a" + std::to_string(i), t.buttons[i].label});
  n.clickable = t.click.has_value() || t.click_url.has_value();
  n.silent = t.priority <= 2;
  if (t.priority == 1) n.urgency = platform::NoticeUrgency::low;
  if (t.priority == 4 || t.priority == 5) n.urgency = platform::NoticeUrgency::critical;
  n.stays = t.priority == 5;
  return n;
}

void init_notify(std::shared_ptr<platform::Notifications> notifications,
                 std::shared_ptr<platform::Clipboard> clipboard,
                 std::shared_ptr<platform::Opener> opener) {
  std::lock_guard<std::mutex> order(g_order_mutex);
  {
    std::lock_guard<std::mutex> l(g_shown_mutex);
    SHOWN_TOASTS.clear();
  }
  if (notifications) notifications->on_click(on_notice_clicked);
  std::lock_guard<std::mutex> l(g_parts_mutex);
  g_parts = Parts{std::move(notifications), std::move(clipboard), std::move(opener)};
}

base::Status try_show_toast(Toast toast) {
  auto notifications = parts().notifications;
  if (!notifications) return base::error("no notification service");
  std::string tag_hash = toast_tag_hash(toast.tag);
  platform::Notice notice = toast_notice(toast);

  std::lock_guard<std::mutex> order(g_order_mutex);
  auto shown = notifications->show(notice, shown_with(tag_hash));
  if (!shown) return base::error(shown.error());
  remember(ShownToast{std::move(tag_hash), *shown,
                      ActivationContext{std::move(toast.click), std::move(toast.click_url),
                                        std::move(toast.buttons)}});
  return base::Status::success();
}

void show_toast(Toast toast) {
  auto shown = try_show_toast(std::move(toast));
  if (!shown) std::fprintf(stderr, "notifications: couldn't show one: %s\n", shown.error().c_str());
}

void dismiss_toast(const std::string& tag) {
  auto notifications = parts().notifications;
  std::string tag_hash = toast_tag_hash(tag);
  std::lock_guard<std::mutex> order(g_order_mutex);
  auto notice = forget(tag_hash);
  if (notice && notifications) notifications->close(*notice);
}

std::size_t shown_toast_count() {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  return SHOWN_TOASTS.size();
}

std::shared_ptr<platform::Notifications> notifications_part() { return parts().notifications; }
std::shared_ptr<platform::Clipboard> clipboard_part() { return parts().clipboard; }
std::shared_ptr<platform::Opener> opener_part() { return parts().opener; }

}  // namespace notify
