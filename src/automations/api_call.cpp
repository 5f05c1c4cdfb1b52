/*
 * Sends the engine's requests through the service layer and turns each HTTP answer into an
 * ApiAnswer holding the status, the parsed JSON body and the retry-after seconds. api_call reads a
 * fresh settings copy, while api_call_as uses the one the caller took.
 */
#include "automations/api_call.h"

#include <charconv>

#include "service/service_request.h"

namespace automations {

std::string compact_json(const base::Json& value) {
  return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // Any byte other than tab or printable ASCII rejects the whole value.
    if (!(b == '\t' || (b >= 32 && b <= 126))) return std::nullopt;
  }
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars reports a value beyond the 64-bit range as an error, which gives none.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

base::Result<ApiAnswer> api_call_as(state::AppState& state, const config::Config& settings,
                                    std::string_view method, std::string_view path,
                                    const std::optional<base::Json>& body) {
  service::ApiRequest request;
  request.method = std::string(method);
  request.path = std::string(path);
  if (body) request.json_body = compact_json(*body);
  auto answer = service::send_api_request_as(state, settings, request);
  if (!answer) return base::error(answer.error());
  ApiAnswer out;
  out.status = static_cast<std::uint16_t>(answer->status);
  if (auto header = answer->header("retry-after")) out.retry_after = parse_retry_after(*header);
  auto parsed = base::parse_json_value(answer->body);
  // A body that doesn't parse leaves the body null, and the answer is still returned with its
  // status.
  if (parsed) out.body = std::move(*parsed);
  return out;
}

base::Result<ApiAnswer> api_call(state::AppState& state, std::string_view method,
                                 std::string_view path, const std::optional<base::Json>& body) {
  return api_call_as(state, state.config.copy(), method, path, body);
}

std::string server_error_text(std::uint16_t status, const base::Json& body) {
  if (body.is_object()) {
    auto it = body.find("error");
    // An empty "error" string falls through to the status text.
    if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return "Vantrel answered " + std::to_string(status);
}

}  // namespace automations
