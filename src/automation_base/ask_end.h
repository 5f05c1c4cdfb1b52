#pragma once
// The words of a question called off elsewhere, or ended by signing out.

#include <string>

namespace automations {

// The reason of a question ended because its account signed out: it can no
// longer be reported, so nothing is.
inline constexpr const char* ASK_SIGNED_OUT = "signed_out";

std::string ask_end_text(const std::string& reason, const std::string& device);

}  // namespace automations
