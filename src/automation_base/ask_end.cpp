/*
 * Turns the reason a question ended into the text shown for it, naming the answering device when
 * one is known.
 */
#include "automation_base/ask_end.h"

namespace automations {

std::string ask_end_text(const std::string& reason, const std::string& device) {
  if (reason == "timed_out") return "Nobody answered in time";
  if (reason == "answered_elsewhere")
    return device.empty() ? "Answered on another device" : "Answered on " + device;
  if (reason == "automation_stopped") return "The automation stopped";
  if (reason == ASK_SIGNED_OUT) return "Signed out";
  // Any other reason, including an empty one, gets this text.
  return "Called off";
}

}  // namespace automations
