#pragma once
// Facts of this computer.

#include <string>

namespace platform {

// The computer's host name (invalid UTF-8 replaced); empty when it cannot be read.
std::string host_name();

}  // namespace platform
