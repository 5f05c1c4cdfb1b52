/*
 * Joins the service's base address to request paths and decides from a URL's scheme and host
 * whether a token may go with the request. may_carry_token cuts the authority out of the URL by
 * hand, drops any user part, and hands a dotted host to is_loopback_ipv4, which accepts only four
 * decimal parts with a first part of 127.
 */
#include "service/service_url.h"

#include "base/ascii.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace service {
namespace {

bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::string_view rest = host;
  for (;;) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() ||
        value > 255)
      return false;
    if (parts == 0 && value != 127) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return parts == 4;
}

}  // namespace

std::string join_api_path(std::string_view api_url, std::string_view path) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  std::string url(api_url);
  url += path;
  return url;
}

bool may_carry_token(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, sep);
  if (base::ascii_iequals(scheme, "https")) return true;
  if (!base::ascii_iequals(scheme, "http")) return false;
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A backslash or blank makes the host ambiguous between parsers.
  if (authority.find_first_of("\\ \t\r\n") != std::string_view::npos) return false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    // Only this exact text passes; other spellings of the IPv6 loopback such as
    // "[0:0:0:0:0:0:0:1]" are refused.
    return host == "[::1]";
  }
  host = authority.substr(0, authority.find(':'));
  return base::ascii_iequals(host, "localhost") || is_loopback_ipv4(host);
}

}  // namespace service
