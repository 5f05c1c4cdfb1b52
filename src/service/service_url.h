#pragma once
// Addresses of service requests and where a token may be sent.

#include <string>
#include <string_view>

namespace service {

// `api_url` with every trailing "/" removed, followed by `path`.
std::string join_api_path(std::string_view api_url, std::string_view path);

// Whether a request to `url` may carry a token: https to any host, or http to
// a loopback host (localhost, 127.x.x.x, [::1]). Anything else would send the
// token in clear over the network.
bool may_carry_token(std::string_view url);

}  // namespace service
