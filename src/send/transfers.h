#pragma once
// The small sends: typed text (a lone web address as a link), the clipboard,
// and ring requests, each one JSON object posted to "/transfers".

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_state.h"

namespace sending {

// Most characters of clipboard text sent.
inline constexpr std::size_t CLIPBOARD_MAX_CHARS = 20000;

// How the success texts name the target: "your device" when the id is not in
// the list, "your browser" for a "web" device when `web_as_browser`, else the
// device's name.
std::string device_label(const state::StatePtr& state, const std::string& to, bool web_as_browser);

// The body for typed text: {"kind": "link", "to": [to], "url": ...} when the
// trimmed text starts with "https://" or "http://" and holds no white space,
// else {"kind": "text", "text": ..., "to": [to]}.
base::Json text_payload(const std::string& text, const std::string& to);

// POST "/transfers" with the body (30 s): the answer's JSON (null when it is
// not JSON), or the failure text.
base::Result<base::Json> post_transfer(const state::StatePtr& state, const base::Json& body);

// "Sent your clipboard to {}", or the failure text.
base::Result<std::string> send_clipboard(const state::StatePtr& state, const std::string& to);

// "Ringing {}" / "Stopped ringing {}", or the failure text.
base::Result<std::string> send_ring(const state::StatePtr& state, const std::string& to, bool stop);

// The tray's sends, run as tasks that report through show_send_result.
void send_clipboard_task(const state::StatePtr& state, const std::string& to);
void ring_task(const state::StatePtr& state, const std::string& to);
void spawn_clipboard_task(const state::StatePtr& state, const std::string& to);
void spawn_ring_task(const state::StatePtr& state, const std::string& to);

}  // namespace sending
