#pragma once
// The boundary of a thread that runs others' closures (a pool's worker, a
// timer's thread): a closure that throws is logged on standard error and the
// thread goes on with the next one.

#include <functional>

namespace base {

// Runs `fn`; false, with a line naming `where`, when it threw.
bool run_logged(const char* where, const std::function<void()>& fn);

}  // namespace base
