/*
 * Turns events received from the channel into toasts or dismissals. toast_dispatcher fills in the
 * default remove hook, makes one HTTP client for all picture downloads, and then handles one event
 * at a time until receive gives none. message_toast builds each toast field from the event: the
 * title with its emojis, the body as markdown-rendered or trimmed text, the tags as attribution,
 * the pictures fetched synchronously and the buttons filtered. delete_notification dismisses under
 * the same key that message_toast used as the tag.
 */
#include "notify/dispatcher.h"

#include <algorithm>

#include "base/utf8.h"
#include "notify/buttons.h"
#include "notify/markdown.h"
#include "send/send.h"

namespace notify {
namespace {

constexpr std::int64_t PRIORITY_MIN = 1;
constexpr std::int64_t PRIORITY_MAX = 5;
constexpr std::uint8_t PRIORITY_DEFAULT = 3;

std::string trimmed(const std::string& text) { return std::string(base::trim_unicode(text)); }

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string toast_title(const Event& e) {
  std::string title = trimmed(e.title);
  // A blank title becomes the default title. Emojis are joined with no separator, so "e1","e2"
  // with "Hi" gives "e1e2 Hi".
  if (title.empty()) title = DEFAULT_TOAST_TITLE;
  if (e.emojis.empty()) return title;
  std::string emojis;
  for (const std::string& emoji : e.emojis) emojis += emoji;
  return emojis + " " + title;
}

std::uint8_t toast_priority(const std::optional<std::int64_t>& priority) {
  // Traces: none gives 3, both 0 and -7 give 1, 9 gives 5, and 4 stays 4.
  if (!priority) return PRIORITY_DEFAULT;
  // Below 2 counts as the quietest.
  if (*priority < 2) return static_cast<std::uint8_t>(PRIORITY_MIN);
  return static_cast<std::uint8_t>(std::min(*priority, PRIORITY_MAX));
}

void delete_notification(const Event& e, const DispatcherOptions& options) {
  auto key = toast_key(e.sequence_id, e.target);
  // An event without a key has nothing to dismiss; the received item is removed only after the
  // toast has been dismissed.
  if (!key) return;
  dismiss_toast(*key);
  if (options.remove_received) options.remove_received(*key);
}

}  // namespace

std::vector<std::string> format_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    std::string t = trimmed(tag);
    if (!t.empty()) out.push_back("#" + t);
  }
  return out;
}

std::optional<std::string> toast_key(const std::string& sequence_id, const base::Json& value) {
  // A non-empty sequence id wins over the value's cursor.
  if (!sequence_id.empty()) return sequence_id;
  return cursor_from_value(value);
}

Toast message_toast(const Event& e, base::HttpClient& client, const ImageStore& images) {
  Toast t;
  // With no key, the toast's tag is empty.
  t.tag = toast_key(e.sequence_id, e.id).value_or("");
  t.title = toast_title(e);
  t.body = e.markdown ? markdown_to_text(e.message) : trimmed(e.message);
  t.attribution = join(format_tags(e.tags), " ");
  // The pictures are fetched before the toast is returned, so a slow download delays this toast.
  if (!e.icon.empty()) t.logo_path = fetch_notification_image(client, e.icon, images);
  if (e.attach && e.attach->image && !e.attach->url.empty())
    t.image_path = fetch_notification_image(client, e.attach->url, images);
  // toast_buttons takes its argument by value, so the event's actions are copied here and the
  // event stays unchanged.
  t.buttons = toast_buttons(e.actions);
  if (!e.click.empty()) t.click_url = e.click;
  t.priority = toast_priority(e.priority);
  return t;
}

void toast_dispatcher(base::Channel<Event>& channel, DispatcherOptions options) {
  if (!options.remove_received) options.remove_received = sending::remove_received;
  std::unique_ptr<base::HttpClient> client = options.make_client();
  // receive gives none once the channel is closed and drained, which ends the loop.
  while (std::optional<Event> e = channel.receive()) {
    if (e->event == "message")
      show_toast(message_toast(*e, *client, options.images));
    else if (e->event == "delete")
      delete_notification(*e, options);
  }
}

}  // namespace notify
