/*
 * Decides what the shell does with a window that is asked to close, using the ask id that a
 * question window carries in its label.
 */
#include "app/window_events.h"

#include <charconv>

#include "app/context.h"
#include "automations/automations.h"

namespace app {

std::optional<std::int64_t> ask_id_from_label(std::string_view label) {
  constexpr std::string_view prefix = "ask-";
  if (label.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = label.substr(prefix.size());
  // from_chars takes a "-" but not a "+"; a "+" is allowed only before a digit.
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '-') return std::nullopt;
  }
  // "ask-" alone and "ask-+" have no digits left and give none.
  if (rest.empty()) return std::nullopt;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // All of the rest must parse within range. "ask-12x" stops early and an over-long number reports
  // out of range; both give none.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return id;
}

CloseAction on_window_event(std::string_view label, WindowEvent event, bool tray_shown) {
  if (event != WindowEvent::close_requested) return CloseAction::none;
  // A question window is resolved as dismissed and then closes for good, whether or not a tray
  // icon is shown.
  if (auto id = ask_id_from_label(label)) {
    automations::AskAnswer dismissed;
    dismissed.kind = automations::AskAnswer::Kind::Dismissed;
    automations::resolve_ask(*id, dismissed);
    return CloseAction::close;
  }
  if (!tray_shown && label == MAIN_WINDOW_LABEL) return CloseAction::quit;
  return CloseAction::hide;
}

}  // namespace app
