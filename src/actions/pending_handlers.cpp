// The families of actions not in this build yet: they add no handler, so their
// kinds answer not_built_yet. Replaced by the files that build them.
#include "actions/handlers.h"

namespace actions {

void add_desktop_handlers(HandlerTable&) {}
void add_device_handlers(HandlerTable&) {}
void add_command_handler(HandlerTable&) {}

}  // namespace actions
