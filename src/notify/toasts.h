#pragma once
// How a toast becomes a desktop notice, and the list of shown toasts.
//
// SHOWN_TOASTS holds, oldest first, at most SHOWN_TOASTS_MAX toasts: the key
// of each tag, the notice on screen and what its clicks do. Only clicks on
// these notices are acted on. Apart from it, far more tags keep the notice
// they show, so that a later toast replaces it and a dismissal removes it
// (notice_ids.h). Shows and dismissals run one at a time, so a tag never ends
// up on screen twice. show_toast keeps a toast that finds no notification
// server and tries it again when one starts, or when the wait after a failed
// start of one is over (kept_toasts.h).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notify/notify.h"
#include "platform/notifications.h"

namespace notify {

inline constexpr std::size_t SHOWN_TOASTS_MAX = 50;

// The notice the desktop shows for a toast: buttons keyed "a0", "a1", ...;
// the attribution as the body's last line; pictures as file URLs.
platform::Notice toast_notice(const Toast& toast);

// The file URL of a png, jpg, jpeg, gif, webp or bmp picture (extension in
// any case); none for any other file.
std::optional<std::string> file_url(const std::string& path);

using ToastClock = std::function<std::chrono::steady_clock::time_point()>;
// The clock that dates kept toasts (steady_clock at first).
void set_toast_clock(ToastClock clock);

// How many toasts SHOWN_TOASTS holds now.
std::size_t shown_toast_count();

// The parts given to init_notify (null before).
std::shared_ptr<platform::Notifications> notifications_part();
std::shared_ptr<platform::Clipboard> clipboard_part();
std::shared_ptr<platform::Opener> opener_part();

}  // namespace notify
