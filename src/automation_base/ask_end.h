#pragma once
// The words of a question called off elsewhere.

#include <string>

namespace automations {

std::string ask_end_text(const std::string& reason, const std::string& device);

}  // namespace automations
