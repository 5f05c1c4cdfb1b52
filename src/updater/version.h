#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) and the order in which
// the update endpoint's offers are weighed against the running version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"
  bool operator==(const Version&) const = default;
};

// A complete version, nothing before or after it: numbers without leading
// zeros that fit 64 bits, identifiers of [0-9A-Za-z-], numeric pre-release
// identifiers without leading zeros.
base::Result<Version> parse_version(std::string_view text);

// The text without its leading lower-case "v" characters.
std::string_view strip_leading_v(std::string_view text);

// Canonical text: major.minor.patch, then "-pre" and "+build" when present.
std::string version_text(const Version& v);

// <0, 0 or >0. Precedence first (numbers, then the pre-release, a version
// without one ranking higher); where that ties, the build metadata: numeric
// identifiers by value (of equal values the longer text higher) and below
// alphanumeric ones, alphanumeric ones byte by byte, and the longer list
// higher. So 0.6.3+1 ranks above 0.6.3, and 1.0.0+01 above 1.0.0+1.
int compare_versions(const Version& a, const Version& b);

}  // namespace updater
