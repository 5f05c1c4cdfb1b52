#pragma once
// The self-update's settings: read once from the "updater" object of the
// application context, then, for tests, overridden by the environment:
//   VANTREL_UPDATE_ENDPOINT       the manifest address in place of the endpoints
//   VANTREL_UPDATE_PUBKEY         base64 of a minisign .pub file in place of the key
//   VANTREL_UPDATE_CA             a CA file trusted besides the system's
//   VANTREL_UPDATE_INSECURE_HTTP  "1": plain http allowed (loopback tests only)

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool insecure_transport = false;  // http allowed besides https
  // Read for the context's sake: a package must name its version whatever it says.
  bool require_signed_version = false;
  bool allow_downgrades = false;
  std::optional<std::filesystem::path> extra_ca_file;
};

// The "updater" object: "endpoints" (absolute URLs), "pubkey" (required) and
// the flags, each also in its hyphenated spelling; unknown keys are ignored.
// Endpoints must use https unless "dangerousInsecureTransportProtocol" is true.
base::Result<UpdaterSettings> read_updater_settings(const base::OrderedJson& object);

using EnvLookup = std::function<const char*(const char* name)>;

// The settings with the test hook's variables applied; unset ones change nothing.
base::Result<UpdaterSettings> apply_test_hook(UpdaterSettings settings, const EnvLookup& env);

// Whether the text parses as an absolute URL.
bool is_absolute_url(const std::string& text);

// The URL's scheme in lower case; empty when it has none.
std::string url_scheme(const std::string& text);

}  // namespace updater
