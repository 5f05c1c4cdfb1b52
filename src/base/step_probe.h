#pragma once
// Named points on the way of work that must survive a kill ("cursor stored",
// "download renamed", ...). The test harness may install a probe that stops the
// process at one of them; the program never installs one.

#include <string_view>

namespace base {

using StepProbe = void (*)(std::string_view step);

void set_step_probe(StepProbe probe);

// Calls the installed probe, if any.
void step_reached(std::string_view step);

}  // namespace base
