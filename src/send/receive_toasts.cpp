/*
 * Builds and shows the toasts of a received file and formats the size text they carry. Each toast
 * is tagged with the announcement id, so a later toast for the same file takes the place of the
 * earlier one. note_toast keeps a locked set of the tags whose current toast offers Retry, and
 * withdraw_retry_toasts empties that set and dismisses each tag in it.
 */
#include "send/receive_toasts.h"

#include <mutex>
#include <set>
#include <utility>

#include "notify/notify.h"
#include "send/save_folder.h"
#include "send/saved_names.h"

namespace sending {
namespace {

using notify::ToastCommand;

// The tags of the failure toasts on screen that offer "Retry": the quit
// withdraws them, since no later run answers their button.
std::mutex g_retry_mutex;
// Guarded by g_retry_mutex. A tag is in it only while the last toast shown under that tag came
// from show_receive_failure with offer_retry set.
std::set<std::string> g_offering_retry;

// The toast about to be shown under `tag` takes the place of any earlier one.
void note_toast(const std::string& tag, bool offers_retry) {
  std::lock_guard<std::mutex> l(g_retry_mutex);
  if (offers_retry)
    g_offering_retry.insert(tag);
  else
    g_offering_retry.erase(tag);
}

ToastCommand path_command(ToastCommand::Kind kind, const std::string& path) {
  ToastCommand c;
  c.kind = kind;
  c.text = path;
  return c;
}

// Formats bytes/unit to one decimal place using integer arithmetic. The product is taken in 128
// bits, so bytes * 10 cannot overflow. Ties go to the even tenth: 1310720 bytes in MB gives tenths
// 12 with a remainder of exactly half, so it stays "1.2 MB", while 1835008 bytes gives 17 and a
// half, which is odd and becomes "1.8 MB".
std::string rounded_tenths(std::uint64_t bytes, std::uint64_t unit, const char* suffix) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
  auto tenths = static_cast<std::uint64_t>(scaled / unit);
  const auto rest = static_cast<std::uint64_t>(scaled % unit);
  if (2 * static_cast<unsigned __int128>(rest) > unit ||
      (2 * static_cast<unsigned __int128>(rest) == unit && (tenths & 1)))
    ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + suffix;
}

}  // namespace

std::string format_size(std::uint64_t b) {
  if (b < 1024) return std::to_string(b) + " bytes";
  // KB values are truncated, not rounded, so 1536 bytes gives "1 KB".
  if (b < 1048576) return std::to_string(b / 1024) + " KB";
  if (b < 1073741824) return rounded_tenths(b, 1048576, " MB");
  return rounded_tenths(b, 1073741824, " GB");
}

void show_progress(const ReceivedItem& item, const std::string& name, std::uint64_t size) {
  notify::Toast toast;
  toast.tag = item.id;
  // Cleared before showing, because this toast replaces any failure toast under the same tag, and
  // that failure toast's Retry button goes with it.
  note_toast(item.id, false);
  toast.title = "Receiving " + name;
  toast.body = "From " + item.from + " \u00B7 " + format_size(size);
  toast.priority = 2;
  notify::show_toast(std::move(toast));
}

void show_done(const ReceivedItem& item, const std::filesystem::path& final_path,
               std::uint64_t received, const std::filesystem::path& folder) {
  notify::Toast toast;
  toast.tag = item.id;
  note_toast(item.id, false);
  toast.title = item.title;
  toast.body = "From " + item.from + " \u00B7 " + format_size(received) + " \u00B7 saved in " +
               folder_label(folder);
  if (is_image_path(final_path)) toast.image_path = final_path.string();
  toast.click = path_command(ToastCommand::Kind::OpenPath, final_path.string());
  toast.buttons.push_back(notify::command_button("Open", path_command(ToastCommand::Kind::OpenPath, final_path.string())));
  toast.buttons.push_back(notify::command_button(
      "Show in folder", path_command(ToastCommand::Kind::ShowInFolder, final_path.string())));
  toast.priority = 3;
  notify::show_toast(std::move(toast));
}

void show_receive_failure(const base::Json& announcement, const std::string& id,
                          const std::string& name, const std::string& sender,
                          const std::string& message, bool offer_retry) {
  notify::Toast toast;
  toast.tag = id;
  note_toast(id, offer_retry);
  toast.title = "Couldn't save " + name;
  toast.body = "From " + sender + ". " + message;
  if (offer_retry) {
    ToastCommand retry;
    retry.kind = ToastCommand::Kind::RetryReceive;
    retry.announcement = announcement;
    toast.buttons.push_back(notify::command_button("Retry", std::move(retry)));
  }
  toast.priority = 3;
  notify::show_toast(std::move(toast));
}

void withdraw_retry_toasts() {
  std::set<std::string> tags;
  {
    std::lock_guard<std::mutex> l(g_retry_mutex);
    // Swapping under the lock leaves the set empty and lets dismiss_toast run with the mutex
    // released.
    tags.swap(g_offering_retry);
  }
  for (const std::string& tag : tags) notify::dismiss_toast(tag);
}

}  // namespace sending
