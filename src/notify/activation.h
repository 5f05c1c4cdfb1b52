#pragma once
// What a click on a toast does. The notification facility reports the click
// on its own thread; everything runs right there, except the request of an
// "http" button, which runs as a task of the shared pool.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/notify.h"

namespace notify {

// What a toast's clicks need, copied when it was shown.
struct ActivationContext {
  std::optional<ToastCommand> click;
  std::optional<std::string> click_url;
  std::vector<Action> buttons;
};

// The button number of a click's key: "a" and a decimal number (one leading
// "+" allowed) that fits 64 bits; none for a click on the body.
std::optional<std::uint64_t> activation_button(std::string_view key);

// Runs a body click (button false) or the click of button `index`; gives the
// button's `clear` (true for the body, false for a number beyond the buttons).
bool on_toast_activated(const ActivationContext& context, bool button, std::uint64_t index);

inline constexpr std::chrono::milliseconds HTTP_ACTION_TIMEOUT{15000};

// Sends the request of an "http" button and shows a failure toast when it
// fails; blocks until the answer (at most `timeout`).
void run_http_action(const Action& button,
                     std::chrono::milliseconds timeout = HTTP_ACTION_TIMEOUT);

// The failure toast of a button: title “label” didn't work, body the reason.
void show_action_error(const std::string& label, const std::string& reason);

// Whether a link may be opened: it begins with https://, http:// or mailto:,
// in any case.
bool is_openable_link(std::string_view text);

}  // namespace notify
