#pragma once
// What the program leaves half-done when it is killed, removed at the next
// start before anything is written again: the temporaries of atomic writes in
// the program's own folders (the settings folder with the settings and the
// activity log, the private folder with the ring tone).

#include "platform/platform.h"

namespace app {

void remove_write_leftovers(const platform::Platform& platform);

}  // namespace app
