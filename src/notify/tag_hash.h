#pragma once

#include <cstdint>
#include <string_view>

namespace notify {

// SipHash with `c_rounds` compression and `d_rounds` finalisation rounds.
std::uint64_t sip_hash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                       std::string_view bytes);

}  // namespace notify
