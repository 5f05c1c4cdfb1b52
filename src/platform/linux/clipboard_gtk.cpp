#include "platform/linux/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace platform {

// Clipboard operations waiting behind the one under way. GTK thread only.
struct GtkTextClipboard::Queue {
  bool busy = false;
  std::deque<std::function<void()>> waiting;
};

namespace {

using Queue = GtkTextClipboard::Queue;

base::Error unknown_error(const std::string& what) {
  return base::error(CLIPBOARD_UNKNOWN_ERROR + what);
}

// Runs op, or queues it when another operation waits for the clipboard in a
// nested loop; the queue empties before the outer operation returns.
void run_in_turn(Queue& q, std::function<void()> op) {
  if (q.busy) {
    q.waiting.push_back(std::move(op));
    return;
  }
  q.busy = true;
  op();
  while (!q.waiting.empty()) {
    auto next = std::move(q.waiting.front());
    q.waiting.pop_front();
    next();
  }
  q.busy = false;
}

// The answer of an operation posted to the GTK thread.
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;

  void set(T v) {
    std::lock_guard<std::mutex> l(mutex);
    value.emplace(std::move(v));
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait_for(l, limit, [&] { return value.has_value(); });
    return std::move(value);
  }
};

void post(GMainContext* ctx, std::function<void()> fn) {
  GSource* s = g_idle_source_new();
  g_source_set_callback(
      s,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(s, ctx);
  g_source_unref(s);
}

template <class T>
T on_gtk_thread(GMainContext* ctx, const std::shared_ptr<Queue>& queue,
                std::chrono::milliseconds wait, std::function<T()> op) {
  if (g_main_context_is_owner(ctx)) {
    // Called from inside another operation's nested loop: it cannot wait its turn.
    if (queue->busy) return op();
    std::optional<T> result;
    run_in_turn(*queue, [&] { result.emplace(op()); });
    return std::move(*result);
  }
  auto slot = std::make_shared<Slot<T>>();
  post(ctx, [queue, slot, op = std::move(op)] {
    run_in_turn(*queue, [slot, op] { slot->set(op()); });
  });
  if (auto answer = slot->wait(wait)) return std::move(*answer);
  return unknown_error("the desktop didn't answer in time");
}

GtkClipboard* desktop_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

base::Result<std::string> read_now() {
  GtkClipboard* cb = desktop_clipboard();
  if (!cb) return unknown_error("no display");
  if (gchar* text = gtk_clipboard_wait_for_text(cb)) {
    std::string out = text;
    g_free(text);
    return out;
  }
  // No text: either none is offered, or what is offered would not convert.
  GdkAtom* targets = nullptr;
  gint count = 0;
  bool offers_text = false;
  if (gtk_clipboard_wait_for_targets(cb, &targets, &count)) {
    offers_text = gtk_targets_include_text(targets, count);
    g_free(targets);
  }
  return base::error(offers_text ? CLIPBOARD_NOT_CONVERTED : CLIPBOARD_NO_TEXT);
}

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
  auto* s = static_cast<std::string*>(text);
  gtk_selection_data_set_text(data, s->data(), static_cast<gint>(s->size()));
}

void forget_text(GtkClipboard*, gpointer text) { delete static_cast<std::string*>(text); }

base::Status write_now(const std::string& text) {
  if (!base::is_valid_utf8(text) || text.size() > INT_MAX)
    return base::error(CLIPBOARD_NOT_CONVERTED);
  GtkClipboard* cb = desktop_clipboard();
  if (!cb) return unknown_error("no display");
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* owned = new std::string(text);
  // GTK keeps `owned` on success and hands it to forget_text when replaced.
  gboolean taken = gtk_clipboard_set_with_data(cb, targets, count, give_text, forget_text, owned);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!taken) {
    delete owned;
    return base::error(CLIPBOARD_HELD);
  }
  // Lets a clipboard manager keep the text after the program ends.
  gtk_clipboard_set_can_store(cb, nullptr, 0);
  return base::Status::success();
}

}  // namespace

GtkTextClipboard::GtkTextClipboard(GMainContext* context, std::chrono::milliseconds wait)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      wait_(wait),
      queue_(std::make_shared<Queue>()) {}

GtkTextClipboard::~GtkTextClipboard() { g_main_context_unref(context_); }

base::Result<std::string> GtkTextClipboard::read_text() {
  return on_gtk_thread<base::Result<std::string>>(context_, queue_, wait_, read_now);
}

base::Status GtkTextClipboard::write_text(const std::string& text) {
  return on_gtk_thread<base::Status>(context_, queue_, wait_,
                                     [text] { return write_now(text); });
}

}  // namespace platform
