#pragma once
// A name for a program that a test starts and then looks for among every
// process on the machine, or watches for by name: no other process has it or
// contains it, not even the same test run beside this one. `stem` is lowercase
// letters, so that the name is its own normalised app name.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace testing_names {

inline std::string unique_program_name(std::string_view stem) {
  std::random_device random;
  std::uint64_t token = (std::uint64_t{random()} << 32) | random();
  char hex[17];
  // Fixed width: one such name holds another only when they are the same.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, token);
  return std::string(stem) + hex;
}

}  // namespace testing_names
