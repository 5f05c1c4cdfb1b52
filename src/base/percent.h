#pragma once

#include <string>
#include <string_view>

namespace base {

// Keeps A-Z, a-z, 0-9, "-", ".", "_", "~"; every other byte of the UTF-8 form
// becomes "%" and two upper-case hexadecimal digits.
std::string url_encode(std::string_view text);

}  // namespace base
