/*
 * Reads the updater's settings from a JSON object and applies the test hook's environment
 * overrides. Each key is looked up through find_key, which accepts a camel or hyphenated spelling
 * and rejects an object that holds both; absent flags read as false. Endpoints are checked with
 * is_absolute_url, which parses through libcurl, and url_scheme, which takes the text before the
 * first colon. The https rule runs last in read_updater_settings because it depends on the
 * insecure-transport flag read before it.
 */
#include "updater/settings.h"

#include <curl/curl.h>

#include <memory>

namespace updater {
namespace {

constexpr const char* INSECURE_ENDPOINT =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The value of a key given in either spelling; an error when both are there.
base::Result<const base::OrderedJson*> find_key(const base::OrderedJson& object,
                                                const char* camel, const char* hyphenated) {
  // A null hyphenated name makes that spelling count as absent.
  const auto a = object.find(camel);
  const auto b = hyphenated ? object.find(hyphenated) : object.end();
  if (a != object.end() && b != object.end())
    return base::error(std::string("duplicate field `") + camel + "`");
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  // Absence is a success holding a null pointer, so callers can tell a missing key from a
  // duplicate one.
  return static_cast<const base::OrderedJson*>(nullptr);
}

base::Result<bool> read_flag(const base::OrderedJson& object, const char* camel,
                             const char* hyphenated) {
  auto value = find_key(object, camel, hyphenated);
  if (!value) return base::error(value.error());
  if (!*value) return false;
  if (!(*value)->is_boolean()) return base::error(std::string("`") + camel + "` must be a boolean");
  return (*value)->get<bool>();
}

}  // namespace

bool is_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so only the shape of an absolute URL is
  // checked here; which schemes are allowed is decided by url_scheme's callers.
  return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                    CURLUE_OK;
}

std::string url_scheme(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = text.substr(0, colon);
  for (char& c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

base::Result<UpdaterSettings> read_updater_settings(const base::OrderedJson& object) {
  if (!object.is_object()) return base::error("the updater settings must be an object");
  UpdaterSettings s;
  auto endpoints = find_key(object, "endpoints", nullptr);
  if (!endpoints) return base::error(endpoints.error());
  // Without an "endpoints" key the list stays empty, and the https rule below then has nothing to
  // check.
  if (*endpoints) {
    if (!(*endpoints)->is_array()) return base::error("`endpoints` must be a list");
    for (const auto& e : **endpoints) {
      if (!e.is_string() || !is_absolute_url(e.get<std::string>()))
        return base::error("an updater endpoint is not a URL");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  auto pubkey = find_key(object, "pubkey", nullptr);
  if (!pubkey) return base::error(pubkey.error());
  if (!*pubkey) return base::error("missing field `pubkey`");
  if (!(*pubkey)->is_string()) return base::error("`pubkey` must be a string");
  s.pubkey = (*pubkey)->get<std::string>();

  struct Flag {
    const char* camel;
    const char* hyphenated;
    bool* out;
  };
  // Both are read so that a true value is refused below rather than ignored.
  bool accept_invalid_certs = false, accept_invalid_hostnames = false;
  for (const Flag& f : {
           Flag{"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
                &s.insecure_transport},
           Flag{"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
                &accept_invalid_certs},
           Flag{"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                &accept_invalid_hostnames},
           Flag{"requireSignedVersion", "require-signed-version", &s.require_signed_version},
           Flag{"allowDowngrades", "allow-downgrades", &s.allow_downgrades},
       }) {
    auto value = read_flag(object, f.camel, f.hyphenated);
    if (!value) return base::error(value.error());
    *f.out = *value;
  }
  // Certificates and host names are always verified here.
  if (accept_invalid_certs || accept_invalid_hostnames)
    return base::error("the updater always verifies certificates and host names");

  auto windows = find_key(object, "windows", nullptr);
  if (!windows) return base::error(windows.error());
  if (*windows) {
    if (!(*windows)->is_object()) return base::error("`windows` must be an object");
    // The install mode is only validated; its value is not kept in the settings.
    auto mode = find_key(**windows, "installMode", "install-mode");
    if (!mode) return base::error(mode.error());
    if (*mode) {
      const auto& m = **mode;
      if (!m.is_string() || (m != "basicUi" && m != "quiet" && m != "passive"))
        return base::error("`installMode` must be \"basicUi\", \"quiet\" or \"passive\"");
    }
  }
  // Runs after the flags because insecure_transport decides it; with that flag set, any scheme
  // that parses is let through.
  if (!s.insecure_transport) {
    for (const auto& e : s.endpoints)
      if (url_scheme(e) != "https") return base::error(INSECURE_ENDPOINT);
  }
  return s;
}

base::Result<UpdaterSettings> apply_test_hook(UpdaterSettings s, const EnvLookup& env) {
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  // Read before the endpoint, so that "1" here lets the endpoint below use http; empty values
  // count as unset.
  if (value("VANTREL_UPDATE_INSECURE_HTTP") == "1") s.insecure_transport = true;
  if (auto endpoint = value("VANTREL_UPDATE_ENDPOINT")) {
    if (!is_absolute_url(*endpoint)) return base::error("VANTREL_UPDATE_ENDPOINT is not a URL");
    const std::string scheme = url_scheme(*endpoint);
    // Here the insecure flag admits only http besides https.
    if (scheme != "https" && !(s.insecure_transport && scheme == "http"))
      return base::error(INSECURE_ENDPOINT);
    // The endpoint replaces the whole list rather than adding to it.
    s.endpoints = {*endpoint};
  }
  if (auto key = value("VANTREL_UPDATE_PUBKEY")) s.pubkey = *key;
  if (auto ca = value("VANTREL_UPDATE_CA")) s.extra_ca_file = std::filesystem::path(*ca);
  return s;
}

}  // namespace updater
