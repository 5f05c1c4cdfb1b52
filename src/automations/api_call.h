#pragma once
// The engine's requests to the service: one call with the bearer token and
// the one 401 -> refresh -> repeat rule, every HTTP answer handed back with
// its status; callers judge the status themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "state/app_state.h"

namespace automations {

struct ApiAnswer {
  base::Json body;  // null when empty or not JSON
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;  // seconds
};

// The answer, or the user text of a failure ("Sign in first." or a network text).
base::Result<ApiAnswer> api_call(state::AppState& state, std::string_view method,
                                 std::string_view path, const std::optional<base::Json>& body);

// The same with a settings copy the caller took.
base::Result<ApiAnswer> api_call_as(state::AppState& state, const config::Config& settings,
                                    std::string_view method, std::string_view path,
                                    const std::optional<base::Json>& body);

// The body's non-empty "error" string, else "Vantrel answered <status>".
std::string server_error_text(std::uint16_t status, const base::Json& body);

// A "retry-after" value: a plain decimal number of seconds with an optional "+".
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown on.
std::string compact_json(const base::Json& value);

}  // namespace automations
