#pragma once
// The one token refresh of the program. Any subsystem whose service request
// was answered 401 calls refresh_access_token with its copy of the settings,
// and on success repeats that request once with the returned copy.

#include <chrono>
#include <optional>
#include <string_view>

#include "state/app_state.h"
#include "config/config.h"

namespace service {

// Time-out of a request to the service that sets none of its own.
inline constexpr std::chrono::seconds SERVICE_REQUEST_TIMEOUT{30};

// Whether a request header can carry `token`: it holds no CR, LF or NUL.
// A token that cannot be sent is refused where it arrives.
bool usable_token(std::string_view token);

// Exchanges config.refresh_token for a new access token at
// config.api_url + "/device/refresh". On success the new token is stored in
// the live settings and saved, but only if the live refresh token is still
// config.refresh_token (a sign-out or new sign-in meanwhile discards it), and
// the result is `config` with the new access_token. Every failure gives none,
// silently; an answer whose token is not usable stores nothing. Blocks the calling thread for the request; holds the settings lock
// only for the compare, store and save.
std::optional<config::Config> refresh_access_token(state::AppState& state,
                                                   const config::Config& config);

}  // namespace service
