/*
 * Runs a closure and turns any exception it throws into a line on standard error and a false
 * result.
 */
#include "base/run_logged.h"

#include <cstdio>
#include <exception>

namespace base {

bool run_logged(const char* where, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: task failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: task failed: unknown exception\n", where);
  }
  return false;
}

}  // namespace base
