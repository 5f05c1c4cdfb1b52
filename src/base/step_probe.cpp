/*
 * Stores the probe in an atomic pointer, so step_reached on any thread sees the latest one set.
 */
#include "base/step_probe.h"

#include <atomic>

namespace base {
namespace {

std::atomic<StepProbe> g_probe{nullptr};

}  // namespace

void set_step_probe(StepProbe probe) { g_probe.store(probe); }

void step_reached(std::string_view step) {
  if (StepProbe probe = g_probe.load()) probe(step);
}

}  // namespace base
