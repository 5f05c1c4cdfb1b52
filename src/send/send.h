#pragma once
// Sending and receiving as the rest of the program sees it: the start at
// setup, the device list, the send commands of the window, the save folder and
// the snapshot that the window polls.

#include <optional>
#include <string>
#include <vector>

#include "state/app_handle.h"
#include "state/app_state.h"
#include "base/json.h"
#include "base/result.h"
#include "state/send_types.h"
#include "send/receive.h"
#include "send/received.h"
#include "send/ring.h"
#include "send/save_folder.h"
#include "send/send_app.h"

namespace sending {

// What the `send_state` command answers.
struct SendState {
  bool signed_in = false;
  std::vector<Device> devices;  // the other devices, in display order
  std::optional<std::string> devices_error;
  bool ringing = false;
  std::vector<TransferJob> jobs;
  std::vector<ReceivedItem> received;  // newest first
  std::string save_dir;
};

base::OrderedJson device_to_json(const Device& d);
base::OrderedJson job_to_json(const TransferJob& j);
base::OrderedJson received_item_to_json(const ReceivedItem& r);
// Keys in field order; devices_error is the only one that can be null.
base::OrderedJson send_state_to_json(const SendState& s);

// The send part of setup: the process-wide handle and the ring-stopped callback.
void init_send(const state::AppHandle& app, const state::StatePtr& state);

// The device-list loop, on a thread of its own for the rest of the run.
void start_device_refresh(const state::StatePtr& state);

// The other devices (never this computer): other kinds before "web", online
// before offline, otherwise in the service's order.
std::vector<Device> sorted_devices(const state::StatePtr& state);

// The snapshot. Locks: settings copy, sorted devices, then devices_error, the
// ring state, jobs and received held together in that order.
SendState send_state(const state::StatePtr& state);

// Fetches the device list now.
base::Status send_refresh(const state::StatePtr& state);

// Sends typed text (a lone web address as a link); "Sent to {}".
base::Result<std::string> send_text(const state::StatePtr& state, const std::string& to,
                                    const std::string& text);

// Sends the clipboard text; "Sent your clipboard to {}".
base::Result<std::string> send_clipboard_to(const state::StatePtr& state, const std::string& to);

// Asks the device to ring or to stop; "Ringing {}" / "Stopped ringing {}".
base::Result<std::string> ring_device(const state::StatePtr& state, const std::string& to,
                                      bool stop);

// Opens the file picker titled "Send to {}" and sends the chosen files in a
// task; returns at once. From the tray the outcome is also shown as a toast.
void send_files_to(const state::AppHandle& app, const state::StatePtr& state, const std::string& to,
                   bool from_tray = false);

// Takes in one "send" event of the long-poll (a text, link, clipboard, ring
// request or file announcement); returns at once, downloads run in tasks.
void handle_send_event(const state::StatePtr& state, base::Json event);

// Once sending is set up, takes every received item with that id off the
// list, files excepted; before that nothing.
void remove_received(const std::string& key);

}  // namespace sending
