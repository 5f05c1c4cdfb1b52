// The version order the update endpoint's offers are weighed by.

#include <gtest/gtest.h>

#include <string>

#include "updater/manifest.h"
#include "updater/version.h"

namespace {

using updater::compare_versions;
using updater::parse_version;

updater::Version v(const std::string& text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed ? *parsed : updater::Version{};
}

struct Order {
  const char* lower;
  const char* higher;
};

TEST(UpdaterVersion, OrderWeighsPrecedenceThenBuildMetadata) {
  const Order cases[] = {
      {"0.6.3", "0.6.4"},
      {"0.6.3", "0.6.4-beta.1"},  // a newer pre-release counts
      {"0.6.3-rc.1", "0.6.3"},    // a pre-release of the running version does not
      {"0.6.3", "0.6.3+1"},       // build metadata ranks above none
      {"1.0.0+1", "1.0.0+01"},    // equal numbers: the longer text higher
      {"1.0.0+2", "1.0.0+10"},    // numeric identifiers by value
      {"1.0.0+999", "1.0.0+a"},   // numeric below alphanumeric
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0+1", "1.0.0+1.0"},   // more identifiers higher
      {"1.0.0-rc.1", "1.0.0-rc.1+b"},
      {"9.99.99", "10.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(compare_versions(v(c.lower), v(c.higher)), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare_versions(v(c.higher), v(c.lower)), 0) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(compare_versions(v("1.2.3-rc.1+b.7"), v("1.2.3-rc.1+b.7")), 0);
}

TEST(UpdaterVersion, OnlyCompleteStrictVersionsParse) {
  const char* refused[] = {
      "",        "1.0",          "1.0.0.0",    "01.0.0",       "1.00.0", "1.0.00",
      "1.0.0-",  "1.0.0+",       "1.0.0-01",   "1.0.0-a..b",   "1.0.0 ", " 1.0.0",
      "1.0.0-a_b", "V1.0.0",     "v1.0.0",     "1.0.0+b+c",    "-1.0.0", "1.0.x",
      "18446744073709551616.0.0",  // one past the largest 64-bit number
  };
  for (const char* text : refused) EXPECT_FALSE(parse_version(text).ok()) << '"' << text << '"';

  struct Canonical {
    const char* text;
    const char* canonical;
  };
  const Canonical accepted[] = {
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"1.0.0+001", "1.0.0+001"},  // build metadata may lead with zeros
      {"1.0.0-0a", "1.0.0-0a"},    // so may an alphanumeric pre-release identifier
      {"1.0.0-x-y+z-w.1", "1.0.0-x-y+z-w.1"},
      {"0.0.0", "0.0.0"},
  };
  for (const auto& c : accepted) {
    auto parsed = parse_version(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(updater::version_text(*parsed), c.canonical);
  }
}

TEST(UpdaterVersion, UpdateRuleWithAndWithoutDowngrades) {
  struct Case {
    const char* offered;
    bool downgrades;
    bool update;
  };
  const Case cases[] = {
      {"0.6.4", false, true},   {"0.6.3", false, false}, {"0.6.2", false, false},
      {"0.6.2", true, true},    {"0.6.3", true, false},  {"0.6.3+1", true, true},
      {"0.6.3+1", false, true}, {"0.6.3-rc.1", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::counts_as_update(v(c.offered), v("0.6.3"), c.downgrades), c.update)
        << c.offered << (c.downgrades ? " with downgrades" : "");
}

}  // namespace
