// Placeholder until receiving lands: announcements are dropped and nothing
// is listed, so there is nothing to remove.
// Removed by the change that builds handle_send_event.
#include "send/send.h"

namespace sending {

void handle_send_event(const state::StatePtr&, base::Json) {}
void remove_received(const std::string&) {}

}  // namespace sending
