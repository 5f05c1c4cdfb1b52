#pragma once
// The command surface of the web page: one handler for the 30 named commands.
// "main" commands run at once on the calling (main) thread; "task" commands run
// on the task pool and answer when their body ends.

#include <functional>
#include <string>

#include "state/app_handle.h"
#include "state/app_state.h"
#include "base/json.h"

namespace app {

// One answer: on success `text` is the value's JSON text; on failure it is the
// error text itself.
struct Answer {
  bool ok = true;
  std::string text;
};

struct Call {
  std::string cmd;
  base::Json payload = base::Json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of an object
  std::string window_label;
  std::function<void(Answer)> respond;  // called exactly once when handled
};

struct Context {
  state::AppHandle app;
  state::StatePtr state;
  state::UpdatesPtr updates;
};

// Handles a call of one of the 30 commands and returns true; returns false,
// without answering, for any other name (the shell then answers
// "Command {} not found").
bool invoke_handler(const Context& ctx, Call call);

}  // namespace app
