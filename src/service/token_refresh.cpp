/*
 * Runs one refresh request and writes its token back into the shared settings.
 * refresh_access_token builds and sends the request, then checks the status, the JSON shape and
 * the token's characters, and only then takes the settings lock, so the network wait happens
 * without it.
 */
#include "service/token_refresh.h"

#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "service/service_url.h"

namespace service {
namespace {
// Largest answer body accepted, 1024 × 1024 bytes.
constexpr std::uint64_t kMaxAnswer = 1024 * 1024;
}  // namespace

bool usable_token(std::string_view token) {
  // The explicit length 3 puts the NUL among the characters searched for; the literal alone would
  // end at the NUL.
  return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<config::Config> refresh_access_token(state::AppState& state,
                                                   const config::Config& config) {
  if (config.refresh_token.empty()) return std::nullopt;
  base::HttpRequest req;
  req.method = "POST";
  req.url = join_api_path(config.api_url, "/device/refresh");
  // The refresh token is a secret like the access token: never in clear off this machine.
  if (!may_carry_token(req.url)) return std::nullopt;
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = "{\"refresh_token\":" + base::json_quote(config.refresh_token) + "}";
  req.total_timeout = SERVICE_REQUEST_TIMEOUT;
  req.max_body = kMaxAnswer;

  base::HttpClient client;
  base::HttpResult res = client.perform(req);
  if (!res.ok() || res->status < 200 || res->status > 299) return std::nullopt;
  auto answer = base::parse_json_strict(res->body);
  if (!answer.ok() || !answer->is_object()) return std::nullopt;
  auto it = answer->find("access_token");
  if (it == answer->end() || !it->is_string()) return std::nullopt;
  std::string token = it->get<std::string>();
  if (!usable_token(token)) return std::nullopt;

  {
    auto live = state.config.lock();
    // Compared with the caller's copy: if the refresh token changed during the request, the new
    // access token belongs to the earlier sign-in and is dropped.
    if (live->refresh_token != config.refresh_token) return std::nullopt;
    live->access_token = token;
    // A failed save keeps the token in memory until the next save.
    (void)config::save_config(*live);
  }
  // Built from the caller's copy, not the live settings, so other fields changed meanwhile are not
  // picked up.
  config::Config refreshed = config;
  refreshed.access_token = std::move(token);
  return refreshed;
}

}  // namespace service
