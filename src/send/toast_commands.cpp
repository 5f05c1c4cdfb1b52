/*
 * Carries out a command taken from a toast click or button: opening a link or a received file,
 * copying text, stopping the ring, retrying a receive, showing the window, or answering an
 * automation's question. A hook set through set_toast_command_hook takes every command in place of
 * that dispatch.
 */
#include "send/toast_commands.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "automations/automations.h"
#include "send/ring.h"
#include "send/save_folder.h"
#include "send/send.h"
#include "send/send_app.h"

namespace sending {
namespace {

std::mutex g_hook_mutex;
std::function<void(notify::ToastCommand)> g_hook;

}  // namespace

void set_toast_command_hook(std::function<void(notify::ToastCommand)> hook) {
  std::lock_guard<std::mutex> l(g_hook_mutex);
  g_hook = std::move(hook);
}

void run_toast_command(notify::ToastCommand command) {
  std::function<void(notify::ToastCommand)> hook;
  {
    std::lock_guard<std::mutex> l(g_hook_mutex);
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // set_toast_command_hook without blocking on the mutex.
    hook = g_hook;
  }
  if (hook) return hook(std::move(command));

  using Kind = notify::ToastCommand::Kind;
  // Without the app's cell the open, show-in-folder and retry commands are dropped; the other
  // kinds need no state.
  const SendApp* cell = send_app();
  switch (command.kind) {
    case Kind::OpenUrl:
      open_link(command.text);
      break;
    case Kind::OpenPath:
      // Toasts carry only paths of received files; checked again all the same.
      if (cell) open_received(cell->state, command.text, false);
      break;
    case Kind::ShowInFolder:
      if (cell) open_received(cell->state, command.text, true);
      break;
    case Kind::CopyText: {
      auto copied = notify::copy_text_to_clipboard(command.text);
      // A failed copy is only written to stderr; nothing else reports it here.
      if (!copied) std::fprintf(stderr, "send: couldn't copy: %s\n", copied.error().c_str());
      break;
    }
    case Kind::StopRinging:
      stop_ring();
      break;
    case Kind::RetryReceive:
      if (cell) handle_send_event(cell->state, std::move(command.announcement));
      break;
    case Kind::ShowWindow:
      reveal_main_window();
      break;
    case Kind::AskChoice: {
      automations::AskAnswer answer;
      answer.kind = automations::AskAnswer::Kind::Choice;
      answer.choice = command.choice;
      automations::resolve_ask(command.ask_id, std::move(answer));
      break;
    }
    case Kind::AskOpen:
      automations::open_ask_window(command.ask_id);
      break;
  }
}

}  // namespace sending
