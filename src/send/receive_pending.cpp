// Placeholder until receiving lands: announcements are dropped.
// Removed by the change that builds handle_send_event.
#include "send/send.h"

namespace sending {

void handle_send_event(const state::StatePtr&, base::Json) {}

}  // namespace sending
