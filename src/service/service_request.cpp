/*
 * Turns an ApiRequest and a copy of the config into an HttpRequest and sends it through the
 * process-wide client or a given one, repeating it once with a refreshed token after a 401. The
 * layers build on each other: exchange_api_request_as returns the raw transport result,
 * send_api_request_as turns a missing answer into user text, and call_api also turns a non-2xx
 * answer into text through http_error_message. Each attempt answered below 500 is reported to
 * state.service_reach.
 */
#include "service/service_request.h"

#include <string>

#include "base/json.h"
#include "service/service_url.h"
#include "service/token_refresh.h"

namespace service {

base::HttpClient& http_client() {
  // A function-local static is created once, thread-safely, on the first call and lives until the
  // program exits.
  static base::HttpClient client;
  return client;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

base::HttpRequest build_api_request(const ApiRequest& request, const config::Config& settings) {
  base::HttpRequest req;
  req.method = request.method;
  req.url = join_api_path(settings.api_url, request.path);
  if (!may_carry_token(req.url)) req.url.clear();
  req.headers.push_back({"Authorization", "Bearer " + settings.access_token});
  if (request.json_body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = *request.json_body;
  }
  req.max_body = ANSWER_LIMIT;
  req.connect_timeout = HTTP_CONNECT_TIMEOUT;
  req.total_timeout = request.timeout;
  // Only requests with no total time-out get the stall limits; a timed request relies on its clock
  // alone.
  if (request.timeout.count() == 0) {
    req.low_speed_bytes = STALL_BYTES_PER_SECOND;
    req.low_speed_time = STALL_TIME;
  }
  return req;
}

base::Result<base::HttpResult> exchange_api_request(state::AppState& state,
                                                    const ApiRequest& request,
                                                    const RequestEdit& edit,
                                                    base::HttpClient* client) {
  // Works on a copy of the config, taken once for the whole call.
  return exchange_api_request_as(state, state.config.copy(), request, edit, client);
}

base::Result<base::HttpResult> exchange_api_request_as(state::AppState& state,
                                                       const config::Config& settings,
                                                       const ApiRequest& request,
                                                       const RequestEdit& edit,
                                                       base::HttpClient* client) {
  // An empty token returns before the client is touched, so nothing is sent.
  if (settings.access_token.empty()) return base::error(std::string(SIGN_IN_FIRST));
  base::HttpClient& http = client ? *client : http_client();

  // The request is rebuilt and `edit` applied on each attempt, so a repeated upload gets its body
  // range and progress callback again.
  auto attempt = [&](const config::Config& copy) {
    base::HttpRequest req = build_api_request(request, copy);
    if (edit) edit(req);
    base::HttpResult result = http.perform(req);
    // Missing answers and statuses of 500 and above are not reported to service_reach.
    if (result.ok() && result->status < 500) state.service_reach.answered();
    return result;
  };

  base::HttpResult answer = attempt(settings);
  if (answer.ok() && answer->status == 401) {
    // When the refresh yields no new config, the first 401 answer is returned as it is; at most
    // one repeat is made.
    if (auto refreshed = refresh_access_token(state, settings)) answer = attempt(*refreshed);
  }
  return answer;
}

base::Result<base::HttpResponse> send_api_request(state::AppState& state,
                                                  const ApiRequest& request,
                                                  const RequestEdit& edit,
                                                  base::HttpClient* client) {
  return send_api_request_as(state, state.config.copy(), request, edit, client);
}

base::Result<base::HttpResponse> send_api_request_as(state::AppState& state,
                                                     const config::Config& settings,
                                                     const ApiRequest& request,
                                                     const RequestEdit& edit,
                                                     base::HttpClient* client) {
  auto outcome = exchange_api_request_as(state, settings, request, edit, client);
  if (!outcome.ok()) return base::error(outcome.error());
  if (!outcome->ok()) return base::error(network_error_message(outcome->error()));
  return std::move(outcome->value());
}

base::Result<base::HttpResponse> call_api(state::AppState& state, const ApiRequest& request,
                                          const RequestEdit& edit, base::HttpClient* client) {
  auto answer = send_api_request(state, request, edit, client);
  // Transport failures already arrive as text; only a received non-2xx answer is converted here.
  if (answer.ok() && !is_success(answer->status)) return base::error(http_error_message(*answer));
  return answer;
}

std::string http_error_message(const base::HttpResponse& answer) {
  auto body = base::parse_json_strict(answer.body);
  if (body.ok() && body->is_object()) {
    auto it = body->find("error");
    // An "error" that is empty or not a string falls back to the status text: a 413 with {"error":
    // ""} gets the too-big text, and a 500 gets "Something went wrong (error 500). Try again.".
    if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  switch (answer.status) {
    case 401: return "Sign in to Vantrel again.";
    case 413: return "That file is too big.";
    case 429: return "That's a lot of sending. Wait a minute and try again.";
    default: return "Something went wrong (error " + std::to_string(answer.status) + "). Try again.";
  }
}

std::string network_error_message(const base::HttpError& error) {
  if (error.kind == base::HttpFailure::timeout) return "Vantrel took too long to answer. Try again.";
  if (error.kind == base::HttpFailure::body_file) return std::string(UNREADABLE_FILE);
  return "Couldn't reach Vantrel. Check your connection and try again.";
}

}  // namespace service
