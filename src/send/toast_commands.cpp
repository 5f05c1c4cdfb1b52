#include "send/toast_commands.h"

#include <cstdio>
#include <mutex>
#include <utility>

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
    hook = g_hook;
  }
  if (hook) return hook(std::move(command));

  // The other commands come with sending and receiving.
  if (command.kind == notify::ToastCommand::Kind::CopyText) {
    auto copied = notify::copy_text_to_clipboard(command.text);
    if (!copied) std::fprintf(stderr, "send: couldn't copy: %s\n", copied.error().c_str());
  }
}

}  // namespace sending
