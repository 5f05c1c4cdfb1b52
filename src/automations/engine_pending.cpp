// Placeholders until the engine lands: pushed actions are dropped.
// Removed by the change that builds accept_action, fetch_actions and cancel_ask.
#include "automations/automations.h"

namespace automations {

void accept_action(const state::StatePtr&, base::Json) {}
void fetch_actions(const state::StatePtr&) {}
void cancel_ask(const state::StatePtr&, const base::Json&) {}

}  // namespace automations
