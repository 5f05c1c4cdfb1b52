/*
 * Checks what app::generate_context returns: exactly one window with fixed size and flags, the
 * product and package names, a version equal to the project's version macro, and the updater
 * plugin settings. base64_decode is a local helper that opens up the updater's public key, which
 * must decode to a comment line followed by a key line. The other tests cover app::parse_semver,
 * the grants from app::command_permissions, and the 16-by-16 default window icon with four bytes
 * per pixel.
 */
#include "app/context.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Decodes the standard alphabet. Each character adds six bits to acc, and once eight or more bits
// are held the top byte is emitted. For example, "QQ==" gives 16 and 16, which makes 12 bits; the
// byte 65 ('A') is emitted and 4 bits are left over. A character outside the alphabet returns a
// marker string that fails the later checks.
std::string base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    // Padding ends decoding; leftover bits short of a full byte are dropped.
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return "(invalid base64)";
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

TEST(ShellContext, MainWindowIsTheOnlyWindow) {
  auto ctx = app::generate_context();
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantrel Desktop");
  EXPECT_EQ(w.width, 420);
  EXPECT_EQ(w.height, 560);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations && w.closable);
  EXPECT_FALSE(w.always_on_top || w.fullscreen || w.maximized || w.skip_taskbar || w.center);
  EXPECT_EQ(ctx->product_name, "Vantrel Desktop");
  EXPECT_EQ(ctx->package.name, "Vantrel Desktop");
  EXPECT_EQ(ctx->package.authors, "");
  EXPECT_EQ(ctx->package.package_name, "vantrel-desktop");
}

TEST(ShellContext, VersionIsTheProjectVersionInDottedForm) {
  auto ctx = app::generate_context();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->version, VANTREL_VERSION);
  // The version is checked again after parsing, so both the string and the package version must
  // carry the same dotted numbers with no leading 'v'.
  EXPECT_NE(ctx->version.front(), 'v');
  auto parsed = app::parse_semver(ctx->version);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(ctx->package.version, *parsed);
}

// The updater is the only plugin, and its keys must come out in the order endpoints, pubkey,
// windows. The single endpoint must use https, have no port, query or placeholder, and have the
// path /updates/desktop.json.
TEST(ShellContext, UpdaterSettings) {
  auto ctx = app::generate_context();
  ASSERT_TRUE(ctx.ok());
  ASSERT_EQ(ctx->plugins.size(), 1u);
  const auto& u = ctx->plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));

  ASSERT_EQ(u["endpoints"].size(), 1u);
  std::string endpoint = u["endpoints"][0];
  const std::string prefix = "https://";
  ASSERT_EQ(endpoint.substr(0, prefix.size()), prefix);
  std::string rest = endpoint.substr(prefix.size());
  // The host runs up to the first slash after the scheme, so everything from that slash on must be
  // exactly the update path.
  std::string host = rest.substr(0, rest.find('/'));
  EXPECT_EQ(rest.substr(host.size()), "/updates/desktop.json");
  EXPECT_EQ(host.find(':'), std::string::npos) << "no port";
  EXPECT_EQ(endpoint.find_first_of("?{}"), std::string::npos) << "no query or placeholder";

  // The key must be a minisign public-key file: a comment line and the key
  // line, each ending in a line feed.
  std::string pubkey = u["pubkey"];
  // The length is checked on the encoded text; the remaining checks are on the decoded bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  std::string file = base64_decode(pubkey);
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(file.substr(0, 19), "untrusted comment: ");
  std::string key_line = file.substr(nl + 1);
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.substr(0, 2), "RW");
  EXPECT_EQ(key_line.back(), '\n');

  EXPECT_EQ(u["windows"], base::OrderedJson({{"installMode", "passive"}}));
}

// parse_semver accepts three dot-separated numbers, an optional pre-release after '-' and an
// optional build after '+'. It fails on a leading 'v', two or four parts, a leading zero, an empty
// part or identifier, and non-digits.
TEST(ShellContext, SemverParsing) {
  struct C {
    const char* text;
    bool ok;
    app::SemVer v;
  };
  const C cases[] = {
      {"0.6.3", true, {0, 6, 3, "", ""}},
      {"1.2.3-beta.1", true, {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build.7", true, {1, 2, 3, "", "build.7"}},
      {"1.2.3-rc.1+x-y", true, {1, 2, 3, "rc.1", "x-y"}},
      {"v1.2.3", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1..3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-a..b", false, {}},
      {"1.2.x", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = app::parse_semver(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // Fields are compared only when both sides agree the parse succeeded, so a failed case reports
    // the ok mismatch alone.
    if (c.ok && r.ok()) {
      EXPECT_EQ(*r, c.v) << c.text;
    }
  }
}

TEST(ShellContext, PermissionsGrantLocalPagesOfMainAndQuestionWindows) {
  auto perms = app::command_permissions();
  // Own-command checking is off, which matches the bridge test where own names reach the
  // dispatcher without a grant. Every grant is for local pages, for windows matching "ask-*" or
  // "main", with no webview patterns.
  EXPECT_FALSE(perms.own_command_check);
  EXPECT_TRUE(perms.denied.empty());
  ASSERT_TRUE(perms.allowed.count("plugin:window|close"));
  for (const auto& [name, grants] : perms.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(grants[0].local) << name;
    EXPECT_EQ(grants[0].window_patterns, (std::vector<std::string>{"ask-*", "main"})) << name;
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << name;
  }
}

TEST(ShellContext, DefaultIconIsARoundedDarkSquareWithAGreyDisc) {
  const auto& px = app::default_window_icon();
  // Pixels are stored row by row, 16 to a row, with four bytes each and alpha last. For example,
  // pixel (10,10) starts at byte (10*16+10)*4 = 680.
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * 16 + x) * 4)]; };
  // Rounded corners: the very corner is (partly) transparent, edges opaque.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_LT(at(x, y)[3], 255);
  EXPECT_EQ(at(8, 0)[3], 255);
  EXPECT_EQ(at(0, 8)[3], 255);
  // Dark background near the edge, lighter disc in the middle.
  EXPECT_LT(at(1, 8)[0], 0x30);
  EXPECT_GT(at(10, 10)[0], 0x70);
  EXPECT_EQ(at(10, 10)[3], 255);
}

}  // namespace
