#pragma once
// Every request to the service's HTTP API: the shared client, the request
// builder with the bearer header, the call sequence with its one
// 401 -> refresh -> repeat rule, and the user texts of failed calls.
//
// No lock of AppState is held while a request is built, sent or awaited.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/result.h"
#include "config/config.h"
#include "state/app_state.h"

namespace service {

// The connect time-out of the shared client.
inline constexpr std::chrono::seconds HTTP_CONNECT_TIMEOUT{15};
// Where no time-out is set: abort below 1 KiB/s for a minute.
inline constexpr std::uint32_t STALL_BYTES_PER_SECOND = 1024;
inline constexpr std::chrono::seconds STALL_TIME{60};
// The largest answer kept in memory; streamed answers set their own.
inline constexpr std::uint64_t ANSWER_LIMIT = 8 * 1024 * 1024;

inline constexpr std::string_view SIGN_IN_FIRST = "Sign in first.";

// HTTP_CLIENT: the one process-wide client of sending, receiving and the
// automations engine, created on first use and never replaced.
base::HttpClient& http_client();

// One request to the service: method, path ("/..."), an optional compact JSON
// body and a per-request time-out (0: none, then the stall abort applies).
struct ApiRequest {
  std::string method = "GET";
  std::string path;
  std::optional<std::string> json_body;
  std::chrono::milliseconds timeout = SERVICE_TIMEOUT;

  static constexpr std::chrono::milliseconds SERVICE_TIMEOUT{30000};
};

// The request as sent: URL by join_api_path, "Authorization: Bearer <token>",
// the JSON body with its content type, the time-out. The URL of a token that
// may not travel there (plain http off this machine) is left empty, so the
// request fails in transport and the token never leaves.
base::HttpRequest build_api_request(const ApiRequest& request, const config::Config& settings);

// Adjusts a built request (upload bodies, progress, streaming); called again
// for the repeat after a refresh.
using RequestEdit = std::function<void(base::HttpRequest&)>;

// The call sequence up to the final answer: "Sign in first." without a token
// (nothing sent), network_error_message without an answer, else the final
// answer whatever its status; a 401 is refreshed and repeated once.
base::Result<base::HttpResponse> send_api_request(state::AppState& state,
                                                  const ApiRequest& request,
                                                  const RequestEdit& edit = {},
                                                  base::HttpClient* client = nullptr);

// The whole call sequence: a 2xx answer, else the failure text of the answer
// (http_error_message) or of its absence.
base::Result<base::HttpResponse> call_api(state::AppState& state, const ApiRequest& request,
                                          const RequestEdit& edit = {},
                                          base::HttpClient* client = nullptr);

bool is_success(long status);

// The user text of an answer that is not 2xx: the body's non-empty "error"
// string, else the text for the status.
std::string http_error_message(const base::HttpResponse& answer);

// The user text of a request that produced no answer.
std::string network_error_message(const base::HttpError& error);

}  // namespace service
