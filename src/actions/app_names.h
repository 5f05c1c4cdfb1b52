#pragma once
// How an app's name is compared with another: trimmed, without a trailing
// ".exe", only its letters and digits, lower-cased.

#include <string>
#include <string_view>

namespace actions {

std::string normalize_app_name(std::string_view name);

}  // namespace actions
