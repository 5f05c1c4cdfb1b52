#pragma once
// The toast dispatcher: turns the notification events of the long-poll into
// toasts, one at a time and in the order they came, on a thread of its own.
// It is fed by the loop through an unbounded channel and ends once that
// channel is closed and empty. "message" shows a toast (pictures are fetched
// first, so a slow picture delays the events behind it but never reorders
// them); "delete" takes the toast and the received item of that key away;
// every other kind is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/http_client.h"
#include "notify/images.h"
#include "notify/notify.h"
#include "notify/records.h"

namespace notify {

inline constexpr const char* DEFAULT_TOAST_TITLE = "Vantrel";

struct DispatcherOptions {
  // The client of the picture downloads, made once when the dispatcher starts.
  std::function<std::unique_ptr<base::HttpClient>()> make_client = [] {
    return std::make_unique<base::HttpClient>();
  };
  ImageStore images = default_image_store();
  std::function<void(const std::string& key)> remove_received;  // default: sending's
};

// Each tag trimmed; empty ones left out, the others as "#tag".
std::vector<std::string> format_tags(const std::vector<std::string>& tags);

// The key a notification's toast is shown and dismissed under: the
// sequence id when not empty, else cursor_from_value of `value`.
std::optional<std::string> toast_key(const std::string& sequence_id, const base::Json& value);

// The toast of a "message" event, its pictures fetched with `client`.
Toast message_toast(const Event& event, base::HttpClient& client, const ImageStore& images);

// Handles the events of `channel` until it is closed and empty.
void toast_dispatcher(base::Channel<Event>& channel, DispatcherOptions options = {});

}  // namespace notify
