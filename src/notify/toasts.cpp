#include "notify/toasts.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/task_pool.h"
#include "notify/activation.h"
#include "notify/kept_toasts.h"
#include "notify/notice_ids.h"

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

// Shows and dismissals of one tag take turns, so that two of them cannot
// cross: the second sees what the first left in SHOWN_TOASTS. Other tags go
// on meanwhile; no lock is held while the desktop is asked.
std::mutex g_turns_mutex;
std::condition_variable g_turns_cv;
std::set<std::string> g_busy_tags;

class TagTurn {
 public:
  explicit TagTurn(std::string tag_hash) : tag_hash_(std::move(tag_hash)) {
    std::unique_lock<std::mutex> l(g_turns_mutex);
    g_turns_cv.wait(l, [&] { return !g_busy_tags.contains(tag_hash_); });
    g_busy_tags.insert(tag_hash_);
  }
  ~TagTurn() {
    {
      std::lock_guard<std::mutex> l(g_turns_mutex);
      g_busy_tags.erase(tag_hash_);
    }
    g_turns_cv.notify_all();
  }
  TagTurn(const TagTurn&) = delete;
  TagTurn& operator=(const TagTurn&) = delete;

 private:
  std::string tag_hash_;
};

// How many times a server may have become reachable (one came up, or the
// wait after a failed start ended); a toast kept meanwhile is tried again
// without waiting for the next time.
std::atomic<unsigned> g_retries{0};

// Guards SHOWN_TOASTS (what clicks may run), NOTICE_IDS (which notice each
// tag shows, for replacing and removing it) and KEPT_TOASTS.
std::mutex g_shown_mutex;
std::deque<ShownToast> SHOWN_TOASTS;
NoticeIds NOTICE_IDS;
KeptToasts KEPT_TOASTS;

std::mutex g_clock_mutex;
ToastClock g_clock = [] { return std::chrono::steady_clock::now(); };

Parts parts() {
  std::lock_guard<std::mutex> l(g_parts_mutex);
  return g_parts;
}

std::chrono::steady_clock::time_point toast_now() {
  std::lock_guard<std::mutex> l(g_clock_mutex);
  return g_clock();
}

std::optional<platform::ShownNotice> shown_with(const std::string& tag_hash) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  return NOTICE_IDS.find(tag_hash);
}

void remember(ShownToast toast) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  NOTICE_IDS.put(toast.tag_hash, toast.notice);
  KEPT_TOASTS.forget(toast.tag_hash);
  std::erase_if(SHOWN_TOASTS, [&](const ShownToast& t) { return t.tag_hash == toast.tag_hash; });
  SHOWN_TOASTS.push_back(std::move(toast));
  while (SHOWN_TOASTS.size() > SHOWN_TOASTS_MAX) SHOWN_TOASTS.pop_front();
}

std::optional<platform::ShownNotice> forget(const std::string& tag_hash) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  std::erase_if(SHOWN_TOASTS, [&](const ShownToast& t) { return t.tag_hash == tag_hash; });
  KEPT_TOASTS.forget(tag_hash);
  return NOTICE_IDS.take(tag_hash);
}

// The desktop says a notice is gone: its number no longer names it.
void on_notice_closed(const platform::ShownNotice& notice) {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  NOTICE_IDS.forget_notice(notice);
}

void report_not_shown(const std::string& why) {
  std::fprintf(stderr, "notifications: couldn't show one: %s\n", why.c_str());
}

// Shows it in place of the notice its tag shows now; the caller has the
// tag's turn.
base::Status show_ordered(platform::Notifications& notifications, const Toast& toast,
                          const std::string& tag_hash) {
  auto shown = notifications.show(toast_notice(toast), shown_with(tag_hash));
  if (!shown) return base::error(shown.error());
  remember(ShownToast{tag_hash, *shown,
                      ActivationContext{toast.click, toast.click_url, toast.buttons}});
  return base::Status::success();
}

bool no_server(const base::Status& s) { return !s && s.error() == platform::NO_NOTICE_SERVER; }

void keep(KeptToasts::Kept kept) {
  std::size_t gone;
  {
    std::lock_guard<std::mutex> l(g_shown_mutex);
    gone = KEPT_TOASTS.keep(std::move(kept));
  }
  for (std::size_t i = 0; i < gone; ++i) report_not_shown(platform::NO_NOTICE_SERVER);
}

// Shows the kept toasts that are not too old, oldest first; once one finds
// no server again, it and the rest stay kept.
void show_kept() {
  auto notifications = parts().notifications;
  if (!notifications) return;
  std::vector<std::string> tags;
  {
    std::lock_guard<std::mutex> l(g_shown_mutex);
    tags = KEPT_TOASTS.tags();
  }
  for (const std::string& tag_hash : tags) {
    TagTurn turn(tag_hash);
    KeptToasts::One one;
    {
      std::lock_guard<std::mutex> l(g_shown_mutex);
      one = KEPT_TOASTS.take(tag_hash, toast_now());
    }
    if (one.too_old) report_not_shown(platform::NO_NOTICE_SERVER);
    if (!one.fresh) continue;
    base::Status s = show_ordered(*notifications, one.fresh->toast, tag_hash);
    if (no_server(s)) {
      keep(std::move(*one.fresh));
      return;
    }
    if (!s) report_not_shown(s.error());
  }
}

void on_retry() {
  ++g_retries;
  base::TaskPool::shared().spawn(show_kept);
}

bool any_kept() {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  return !KEPT_TOASTS.empty();
}

// Shows the toast; with `keep_without_server`, one that finds no server is
// kept for the next one and counts as shown.
base::Status show(Toast toast, bool keep_without_server) {
  auto notifications = parts().notifications;
  if (!notifications) return base::error("no notification service");
  std::string tag_hash = toast_tag_hash(toast.tag);
  const unsigned retries = g_retries.load();
  base::Status s;
  bool kept = false;
  {
    TagTurn turn(tag_hash);
    s = show_ordered(*notifications, toast, tag_hash);
    kept = keep_without_server && no_server(s);
    if (kept) keep(KeptToasts::Kept{std::move(toast), tag_hash, toast_now()});
  }
  if (kept) {
    // A retry that came while this one was tried found nothing kept.
    if (g_retries.load() != retries) base::TaskPool::shared().spawn(show_kept);
    return base::Status::success();
  }
  // A server answers: whatever waited for one goes out now.
  if (s && any_kept()) show_kept();
  return s;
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
  {
    std::lock_guard<std::mutex> l(g_shown_mutex);
    SHOWN_TOASTS.clear();
    NOTICE_IDS.clear();
    KEPT_TOASTS.clear();
  }
  if (notifications) {
    notifications->on_click(on_notice_clicked);
    notifications->on_closed(on_notice_closed);
    notifications->on_retry(on_retry);
  }
  // The parts replaced may be the last hold on them: they go after the lock,
  // since a facility's end may wait for its thread, which may read the parts.
  Parts replaced{std::move(notifications), std::move(clipboard), std::move(opener)};
  std::lock_guard<std::mutex> l(g_parts_mutex);
  std::swap(g_parts, replaced);
}

base::Status try_show_toast(Toast toast) { return show(std::move(toast), false); }

void show_toast(Toast toast) {
  auto shown = show(std::move(toast), true);
  if (!shown) report_not_shown(shown.error());
}

void dismiss_toast(const std::string& tag) {
  auto notifications = parts().notifications;
  std::string tag_hash = toast_tag_hash(tag);
  TagTurn turn(tag_hash);
  auto notice = forget(tag_hash);
  if (notice && notifications) notifications->close(*notice);
}

void set_toast_clock(ToastClock clock) {
  std::lock_guard<std::mutex> l(g_clock_mutex);
  g_clock = std::move(clock);
}

std::size_t shown_toast_count() {
  std::lock_guard<std::mutex> l(g_shown_mutex);
  return SHOWN_TOASTS.size();
}

std::shared_ptr<platform::Notifications> notifications_part() { return parts().notifications; }
std::shared_ptr<platform::Clipboard> clipboard_part() { return parts().clipboard; }
std::shared_ptr<platform::Opener> opener_part() { return parts().opener; }

}  // namespace notify
