#pragma once
// The wall clock as Unix time in milliseconds: for records kept across runs,
// never for timing a wait.

#include <chrono>
#include <cstdint>

namespace base {

inline std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace base
