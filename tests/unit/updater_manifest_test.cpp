// The manifest reader, the entry for this computer, the request address and
// the settings with the test hook.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "updater/exchange.h"
#include "updater/manifest.h"
#include "updater/settings.h"

namespace {

using base::Json;
using base::OrderedJson;

// These depend on platform_keys() ordering: index 0 is the tarball key and index 1 the plain key,
// as the first test checks.
const std::string TAR_KEY = updater::platform_keys()[0];
const std::string PLAIN_KEY = updater::platform_keys()[1];

// A well-formed platform entry; in these tests the signature is only checked for being a string.
Json entry(const std::string& url = "https://example.test/p.tar.gz") {
  return Json{{"url", url}, {"signature", "c2ln"}};
}

Json single(Json extra = Json::object()) {
  Json m{{"version", "0.7.0"}, {"url", "https://example.test/p.tar.gz"}, {"signature", "c2ln"}};
  // update overwrites or adds keys, so a case can replace one field of the single form.
  m.update(extra);
  return m;
}

TEST(UpdaterManifest, PlatformKeysOfThisBuild) {
  EXPECT_EQ(TAR_KEY, "linux-" + std::string(updater::ARCH) + "-tar");
  EXPECT_EQ(PLAIN_KEY, "linux-" + std::string(updater::ARCH));
}

TEST(UpdaterManifest, ReaderAcceptsBothFormsAndRefusesBadOnes) {
  struct Case {
    const char* name;
    Json manifest;
    bool valid;
  };
  const Case cases[] = {
      {"single form", single(), true},
      {"name instead of version", Json{{"name", "0.7.0"}, {"url", "https://e.test/p"}, {"signature", "s"}}, true},
      {"both version and name", single({{"name", "0.7.0"}}), false},
      {"neither version nor name", Json{{"url", "https://e.test/p"}, {"signature", "s"}}, false},
      {"leading lower-case v's", single({{"version", "vv1.0.0"}}), true},
      {"upper-case V", single({{"version", "V1.0.0"}}), false},
      {"version as a number", single({{"version", 1}}), false},
      {"two-part version", single({{"version", "0.7"}}), false},
      {"four-part version", single({{"version", "1.0.0.0"}}), false},
      {"single form without signature", Json{{"version", "0.7.0"}, {"url", "https://e.test/p"}}, false},
      {"single form without url", Json{{"version", "0.7.0"}, {"signature", "s"}}, false},
      {"relative url", single({{"url", "/p.tar.gz"}}), false},
      {"signature not a string", single({{"signature", 5}}), false},
      {"platforms null: single form", single({{"platforms", nullptr}}), true},
      {"notes and date", single({{"notes", "n"}, {"pub_date", "2026-12-01T10:00:00.5+01:00"}}), true},
      {"notes null and date null", single({{"notes", nullptr}, {"pub_date", nullptr}}), true},
      {"notes not text", single({{"notes", 3}}), false},
      {"date without offset", single({{"pub_date", "2026-12-01T10:00:00"}}), false},
      {"date on the 30th of February", single({{"pub_date", "2026-02-30T10:00:00Z"}}), false},
      {"platform form", Json{{"version", "0.7.0"}, {"platforms", {{TAR_KEY, entry()}}}}, true},
      {"empty platforms", Json{{"version", "0.7.0"}, {"platforms", Json::object()}}, true},
      {"platforms not an object", Json{{"version", "0.7.0"}, {"platforms", Json::array()}}, false},
      {"bad entry for another platform",
       Json{{"version", "0.7.0"},
            {"platforms", {{TAR_KEY, entry()}, {"windows-x86_64", {{"url", "https://e.test/x"}}}}}},
       false},
      {"relative url in an entry",
       Json{{"version", "0.7.0"}, {"platforms", {{TAR_KEY, entry("p.tar.gz")}}}}, false},
      {"platform form with a bad unused top-level url",
       Json{{"version", "0.7.0"}, {"url", "nowhere"}, {"platforms", {{TAR_KEY, entry()}}}}, false},
      {"unknown keys", single({{"extra", {1, 2}}}), true},
      {"not an object", Json::array({1}), false},
  };
  for (const auto& c : cases) {
    auto m = updater::read_manifest(c.manifest);
    // The reader's error text is appended only when the manifest was refused.
    EXPECT_EQ(m.ok(), c.valid) << c.name << (m ? "" : ": " + m.error());
  }
  auto canonical = updater::read_manifest(single({{"version", "vv1.2.0"}}));
  ASSERT_TRUE(canonical.ok());
  EXPECT_EQ(updater::version_text(canonical->version), "1.2.0");
}

TEST(UpdaterManifest, EntryForThisComputerPrefersTheTarballKey) {
  auto pick = [](Json platforms) -> std::string {
    auto m = updater::read_manifest(Json{{"version", "0.7.0"}, {"platforms", platforms}});
    EXPECT_TRUE(m.ok());
    // The keys are tried in platform_keys() order, so the tarball key wins over the plain one.
    // Matching is case-sensitive ("Linux-" misses), and no match gives no entry.
    auto e = updater::choose_entry(*m, updater::platform_keys());
    return e ? e->url : "none";
  };
  EXPECT_EQ(pick({{TAR_KEY, entry("https://e.test/tar")}, {PLAIN_KEY, entry("https://e.test/plain")}}),
            "https://e.test/tar");
  EXPECT_EQ(pick({{PLAIN_KEY, entry("https://e.test/plain")}}), "https://e.test/plain");
  EXPECT_EQ(pick({{"windows-x86_64-msi", entry()}, {"Linux-" + std::string(updater::ARCH), entry()}}),
            "none");
  EXPECT_EQ(pick(Json::object()), "none");

  auto m = updater::read_manifest(single());
  ASSERT_TRUE(m.ok());
  // In the single form the top-level url is the entry for every computer.
  EXPECT_EQ(updater::choose_entry(*m, updater::platform_keys())->url, "https://example.test/p.tar.gz");
}

TEST(UpdaterManifest, RequestAddressFillsPlaceholdersInBothSpellings) {
  const std::string arch(updater::ARCH);
  // The version is percent-encoded, so "+" becomes "%2B"; target becomes "linux" and arch becomes
  // ARCH.
  EXPECT_EQ(updater::form_request_url("https://h.test/{{target}}/{{arch}}/{{current_version}}",
                                      "1.0.0+build"),
            "https://h.test/linux/" + arch + "/1.0.0%2Bbuild");
  // Placeholders are filled both as literal braces and percent-encoded braces; bundle_type becomes
  // "tar".
  EXPECT_EQ(updater::form_request_url(
                "https://h.test/%7B%7Bbundle_type%7D%7D?v={{current_version}}&b={{bundle_type}}", "0.6.3"),
            "https://h.test/tar?v=0.6.3&b=tar");
  EXPECT_EQ(updater::form_request_url("https://h.test/updates/desktop.json", "0.6.3"),
            "https://h.test/updates/desktop.json");
}

std::map<std::string, std::string> g_env;
// Returns nullptr for unset names, as getenv does, so tests set the hook's variables through g_env
// without touching the process environment.
const char* fake_env(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second.c_str();
}

OrderedJson settings(OrderedJson extra = OrderedJson::object()) {
  OrderedJson s{{"endpoints", OrderedJson::array({"https://vantrel.test/updates/desktop.json"})}, {"pubkey", "a2V5"}};
  s.update(extra);
  return s;
}

TEST(UpdaterSettings, ReaderChecksKeysAndTheSecureScheme) {
  struct Case {
    const char* name;
    OrderedJson settings;
    const char* error;  // nullptr: accepted
  };
  // Keys are accepted in camelCase and in kebab-case; a key given in both spellings is reported
  // under the camelCase name.
  const Case cases[] = {
      {"the program's own", settings({{"windows", {{"installMode", "passive"}}}}), nullptr},
      {"http endpoint", settings({{"endpoints", OrderedJson::array({"http://vantrel.test/u.json"})}}),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"http endpoint allowed", settings({{"endpoints", OrderedJson::array({"http://vantrel.test/u.json"})},
                                          {"dangerous-insecure-transport-protocol", true}}),
       nullptr},
      {"both spellings", settings({{"allowDowngrades", true}, {"allow-downgrades", false}}),
       "duplicate field `allowDowngrades`"},
      {"flag not boolean", settings({{"requireSignedVersion", "yes"}}),
       "`requireSignedVersion` must be a boolean"},
      {"no pubkey", OrderedJson{{"endpoints", OrderedJson::array()}}, "missing field `pubkey`"},
      {"endpoint not a URL", settings({{"endpoints", OrderedJson::array({"not a url"})}}), "an updater endpoint is not a URL"},
      {"unknown install mode", settings({{"windows", {{"install-mode", "loud"}}}}),
       "`installMode` must be \"basicUi\", \"quiet\" or \"passive\""},
  };
  for (const auto& c : cases) {
    auto s = updater::read_updater_settings(c.settings);
    if (c.error)
      EXPECT_EQ(s ? std::string("accepted") : s.error(), c.error) << c.name;
    else
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
  }
  auto flags = updater::read_updater_settings(
      settings({{"require-signed-version", true}, {"allowDowngrades", true}}));
  ASSERT_TRUE(flags.ok());
  EXPECT_TRUE(flags->require_signed_version);
  EXPECT_TRUE(flags->allow_downgrades);
  EXPECT_FALSE(flags->insecure_transport);
}

TEST(UpdaterSettings, TestHookReplacesOnlyWhatIsSet) {
  auto base = updater::read_updater_settings(settings());
  ASSERT_TRUE(base.ok());

  g_env.clear();
  // With no variables set, the settings come back unchanged.
  auto untouched = updater::apply_test_hook(*base, fake_env);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->endpoints, base->endpoints);
  EXPECT_EQ(untouched->pubkey, "a2V5");
  EXPECT_FALSE(untouched->extra_ca_file.has_value());
  EXPECT_FALSE(untouched->insecure_transport);

  // The endpoint variable replaces the whole endpoint list with one entry; the CA variable adds a
  // file that the settings lacked.
  g_env = {{"VANTREL_UPDATE_ENDPOINT", "https://127.0.0.1:9/m.json"},
           {"VANTREL_UPDATE_PUBKEY", "b3RoZXI="},
           {"VANTREL_UPDATE_CA", "/tmp/ca.pem"}};
  auto hooked = updater::apply_test_hook(*base, fake_env);
  ASSERT_TRUE(hooked.ok());
  EXPECT_EQ(hooked->endpoints, std::vector<std::string>{"https://127.0.0.1:9/m.json"});
  EXPECT_EQ(hooked->pubkey, "b3RoZXI=");
  EXPECT_EQ(hooked->extra_ca_file, std::filesystem::path("/tmp/ca.pem"));

  // An http endpoint from the hook is refused just like one in the settings.
  g_env = {{"VANTREL_UPDATE_ENDPOINT", "http://127.0.0.1:9/m.json"}};
  EXPECT_FALSE(updater::apply_test_hook(*base, fake_env).ok());
  g_env["VANTREL_UPDATE_INSECURE_HTTP"] = "yes";  // only "1" switches it on
  EXPECT_FALSE(updater::apply_test_hook(*base, fake_env).ok());
  g_env["VANTREL_UPDATE_INSECURE_HTTP"] = "1";
  auto insecure = updater::apply_test_hook(*base, fake_env);
  ASSERT_TRUE(insecure.ok());
  EXPECT_TRUE(insecure->insecure_transport);
  // g_env is global, so it is cleared to keep its values from reaching later tests.
  g_env.clear();
}

}  // namespace
