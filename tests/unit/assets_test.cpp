/*
 * Tests the embedded page assets: the listing's order and key shape, byte-exact serving checked
 * against the page build folder, exact-key lookup, mapping request paths to keys, the single
 * script hash and the content security policy, the stored-stream decoder, and the table generator
 * run as a separate program. The helpers compute expected values on their own, with Brotli
 * compression and a libsodium SHA-256, instead of trusting the code under test. Random
 * eight-character tags from seeded generators run lookup and generation over many file names, and
 * each run repeats the same sequence.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the whole file as raw bytes. A failed open is only a non-fatal failure that names the
// path, and an empty string comes back, so the comparison that follows also fails and shows the
// key.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(std::string_view plain) {
  // The buffer starts at the encoder's worst-case bound so compression can't run out of room. size
  // goes in as the capacity and comes out as the bytes written, so resize trims the buffer to the
  // stream.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Builds a policy hash source: the SHA-256 digest in padded standard base64, inside 'sha256-…'.
// The 32-byte digest gives 44 base64 characters, plus 8 for the opening quote and prefix and 1 for
// the closing quote, which makes the 53 checked further down.
std::string sha256_policy_hash(std::string_view data) {
  // sodium_init returns 1 when it has already run and -1 on failure, so >= 0 lets every call pass.
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The encoded length includes the terminating NUL, so std::string(b64) stops right after the
  // padding.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// "/assets/index-" + eight letters or digits + ext.
bool is_built_key(std::string_view key, std::string_view ext) {
  constexpr std::string_view prefix = "/assets/index-";
  if (!key.starts_with(prefix) || !key.ends_with(ext)) return false;
  // The tag is what lies between prefix and extension: "/assets/index-ab12CD34.js" gives
  // "ab12CD34" and passes, while "/assets/index-abc.js" gives "abc" and fails the size check.
  const std::string_view tag = key.substr(prefix.size(), key.size() - prefix.size() - ext.size());
  return tag.size() == 8 && std::all_of(tag.begin(), tag.end(),
                                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Returns the first listed key with that ending. With none, the failure is non-fatal and the empty
// key makes the calling checks fail too.
std::string key_ending(std::string_view ext) {
  for (const auto& e : shell::list_assets())
    if (e.key.ends_with(ext)) return std::string(e.key);
  ADD_FAILURE() << "no key ends with " << ext;
  return {};
}

TEST(Assets, ListsStyleSheetDocumentScriptInThatOrder) {
  const auto entries = shell::list_assets();
  // Exactly three entries, in the order style sheet, document, script.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(is_built_key(entries[0].key, ".css")) << entries[0].key;
  EXPECT_EQ(entries[1].key, "/index.html");
  EXPECT_TRUE(is_built_key(entries[2].key, ".js")) << entries[2].key;
}

// The table must hold exactly the build's files, each byte for byte, with its type.
TEST(Assets, EveryBuiltFileIsServedByteForByteWithItsType) {
  // VANTREL_UI_DIST comes from the build. Each file becomes "/" plus its path relative to that
  // folder in generic form, so "assets/index-x.js" becomes the key "/assets/index-x.js".
  const fs::path dist = VANTREL_UI_DIST;
  std::set<std::string> built;
  for (const auto& f : fs::recursive_directory_iterator(dist))
    if (f.is_regular_file()) built.insert("/" + f.path().lexically_relative(dist).generic_string());

  std::set<std::string> listed;
  for (const auto& entry : shell::list_assets()) {
    listed.insert(std::string(entry.key));
    const auto served = shell::read_asset(entry.key);
    ASSERT_TRUE(served.has_value()) << entry.key;
    const std::string plain = read_file(dist / std::string(entry.key.substr(1)));
    EXPECT_EQ(*served, plain) << entry.key;
    // Stored compressed: the listing gives the stream, not the plain file.
    EXPECT_LT(entry.stored.size(), plain.size()) << entry.key;
    EXPECT_EQ(shell::detail::decode_stored(entry.stored), plain) << entry.key;
  }
  // Set equality catches both a built file missing from the table and a listed key with no file
  // behind it.
  EXPECT_EQ(listed, built);

  EXPECT_EQ(shell::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::content_type_for(key_ending(".js")), "text/javascript");
  EXPECT_EQ(shell::content_type_for(key_ending(".css")), "text/css");
  // An unknown extension, or none at all, gets the generic binary type.
  EXPECT_EQ(shell::content_type_for("/assets/logo.png"), "application/octet-stream");
  EXPECT_EQ(shell::content_type_for("/index"), "application/octet-stream");
}

TEST(Assets, DocumentLoadsTheTableScriptAndStyleSheetByAbsolutePath) {
  // value() throws if the document is missing, which fails the test.
  const std::string doc = shell::read_asset("/index.html").value();
  EXPECT_THAT(doc,
              HasSubstr(R"(<script type="module" crossorigin src=")" + key_ending(".js") + "\"></script>"));
  EXPECT_THAT(doc, HasSubstr(R"(<link rel="stylesheet" crossorigin href=")" + key_ending(".css") + "\">"));
  EXPECT_THAT(doc, HasSubstr(R"(<div id="app"></div>)"));
}

// Keys match exactly: no case folding, no "/" or extension fallback, no fragment.
TEST(Assets, OnlyExactKeysAreFound) {
  // Uppercases the whole script key, so the hex-like tag and the path both change case.
  std::string upper_js = key_ending(".js");
  for (auto& c : upper_js) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string js = key_ending(".js");
  for (const std::string& key :
       {std::string("/INDEX.HTML"), std::string("/index"), std::string("index.html"), std::string("/"),
        std::string(""), std::string("/index.html#ask=3"), std::string("/index.html?x=1"),
        std::string("/index.html/"), std::string("/index.htm"), std::string("//index.html"), upper_js,
        js.substr(1), js + "x", std::string("/index.html\0", 12)}) {
    EXPECT_FALSE(shell::read_asset(key).has_value()) << '"' << key << '"';
  }
}

// Eight picks from the 62 letters and digits, the tag shape is_built_key accepts.
std::string random_tag(std::mt19937& rng) {
  static constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string tag;
  for (int i = 0; i < 8; ++i) tag += alphabet[pick(rng)];
  return tag;
}

// Any page build must be found by its keys, whatever tags its file names carry,
// and a key that differs from an entry's in one byte must not be.
TEST(Assets, TablesOfRandomNamesFindEachKeyAndNoNearMiss) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 2000; ++round) {
    const std::string keys[] = {"/assets/index-" + random_tag(rng) + ".css", "/index.html",
                                "/assets/index-" + random_tag(rng) + ".js"};
    // The stored bytes are placeholders, because lookup looks only at keys.
    const shell::AssetEntry entries[] = {{keys[0], "a"}, {keys[1], "b"}, {keys[2], "c"}};
    const shell::detail::AssetTable table{entries, "'sha256-x'"};
    for (const auto& entry : entries) {
      // The lookup must return the address of the entry inside the table, not an equal copy.
      ASSERT_EQ(shell::detail::find_asset(table, entry.key), &entry) << entry.key;
      std::string near(entry.key);
      // Flips the low bit of the middle byte, for example 'a' (0x61) to '`' (0x60): a one-byte
      // miss.
      near[near.size() / 2] ^= 1;
      EXPECT_EQ(shell::detail::find_asset(table, near), nullptr) << near;
      // A key one byte short must not match as a prefix, and a trailing "/" must not be dropped.
      EXPECT_EQ(shell::detail::find_asset(table, near.substr(0, near.size() - 1)), nullptr);
      EXPECT_EQ(shell::detail::find_asset(table, std::string(entry.key) + "/"), nullptr);
    }
  }
  // The program's own table, likewise.
  const auto& table = shell::detail::asset_table;
  for (const auto& entry : shell::list_assets()) {
    // Comparing addresses requires list_assets to hand out the same entries that asset_table
    // holds.
    EXPECT_EQ(shell::detail::find_asset(table, entry.key), &entry);
    for (std::size_t i = 0; i < entry.key.size(); ++i) {
      std::string near(entry.key);
      // XOR 0x20 flips the case of a letter and turns '/' (0x2F) into 0x0F and '1' (0x31) into
      // 0x11, so every position yields a key that differs in that byte alone.
      near[i] ^= 0x20;
      EXPECT_EQ(shell::detail::find_asset(table, near), nullptr) << near;
    }
  }
}

TEST(Assets, RequestPathsMapToKeys) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // An empty path, or one that starts with '#' or '?', means the document. A query or fragment is
  // stripped. Any other path passes through unchanged, so exact lookup rejects it later, and "/"
  // stays "/" rather than becoming the document.
  const Case cases[] = {
      {"", "/index.html"},
      {"#ask=7", "/index.html"},
      {"?x=1", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html#ask=12", "/index.html"},
      {"/index.html?a=b#ask=12", "/index.html"},
      {"/assets/index-abc.js?v=2", "/assets/index-abc.js"},
      {"/", "/"},
      {"index.html", "index.html"},
      {"/INDEX.HTML", "/INDEX.HTML"},
      {"/index", "/index"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::asset_key_for_path(c.path), c.key) << '"' << c.path << '"';

  // The question window's address is the same document.
  EXPECT_EQ(shell::read_asset(shell::asset_key_for_path("/index.html#ask=42")),
            shell::read_asset("/index.html"));
}

// The hash must be of this build's script, so a policy built from it admits the page.
TEST(Assets, EveryKeyGetsTheOneScriptHash) {
  // The hash is of the script's plain bytes, as the browser sees them.
  const std::string expected = sha256_policy_hash(shell::read_asset(key_ending(".js")).value());
  ASSERT_EQ(expected.size(), 53u);
  // Known, unknown and empty keys alike must get a list that holds only that one hash.
  for (const std::string& key : {std::string("/index.html"), key_ending(".js"), key_ending(".css"),
                                 std::string("/nothing"), std::string("")}) {
    EXPECT_THAT(shell::asset_hashes(key), ElementsAre(expected)) << key;
  }
  const std::string_view csp = shell::content_security_policy();
  // The trailing ';' makes sure the hash ends the script-src directive, right after 'self'.
  EXPECT_THAT(std::string(csp), HasSubstr("script-src 'self' " + expected + ";"));
  EXPECT_THAT(std::string(csp), HasSubstr("default-src 'self'"));
  EXPECT_THAT(std::string(csp), HasSubstr("object-src 'none'"));
}

TEST(Assets, DecodesWholeStreamsOnly) {
  // The third entry is the script, so this is a real stream from the build to cut and extend.
  const std::string stored(shell::list_assets()[2].stored);
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"empty input", ""},
      {"not brotli", "this is not a brotli stream at all"},
      {"cut short", stored.substr(0, stored.size() / 2)},
      {"last byte missing", stored.substr(0, stored.size() - 1)},
      {"bytes after the end", stored + "x"},
      {"second stream appended", stored + stored},
  };
  // Only exactly one complete stream decodes. Truncation, trailing bytes and a second appended
  // stream are all refused.
  for (const auto& c : bad) EXPECT_FALSE(shell::detail::decode_stored(c.bytes).has_value()) << c.what;
}

// Output far larger than the stored bytes must grow the buffer, not stop early.
TEST(Assets, DecodesOutputsMuchLargerThanTheStream) {
  for (const std::string& plain :
       {std::string(), std::string("x"), std::string(3 << 20, 'a'), std::string(100000, '\0')}) {
    const auto decoded = shell::detail::decode_stored(brotli(plain));
    ASSERT_TRUE(decoded.has_value()) << plain.size();
    EXPECT_EQ(*decoded, plain);
  }
}

}  // namespace

// The table generator must refuse any build that is not exactly the three files,
// so that a changed page build (an icon, a second chunk) cannot slip through.
TEST(EmbedAssets, RefusesBuildsThatAreNotExactlyTheThreeFiles) {
  // The process id keeps parallel runs from sharing a folder.
  const fs::path root = fs::temp_directory_path() / ("vantrel-embed-" + std::to_string(::getpid()));
  // The document names the tags abcd1234 and Wxyz9876. The dash case and the zzzz1234 case build
  // files whose names break the tag rule or don't match the document.
  const std::string doc =
      R"(<!DOCTYPE html><script type="module" crossorigin src="/assets/index-abcd1234.js"></script>)"
      R"(<link rel="stylesheet" crossorigin href="/assets/index-Wxyz9876.css"><div id="app"></div>)";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool ok;
  } cases[] = {
      {"the three files",
       {{"index.html", doc}, {"assets/index-abcd1234.js", "x"}, {"assets/index-Wxyz9876.css", "y"}},
       true},
      {"an extra icon",
       {{"index.html", doc},
        {"assets/index-abcd1234.js", "x"},
        {"assets/index-Wxyz9876.css", "y"},
        {"favicon.ico", "z"}},
       false},
      {"a second script",
       {{"index.html", doc},
        {"assets/index-abcd1234.js", "x"},
        {"assets/index-abcd5678.js", "x"},
        {"assets/index-Wxyz9876.css", "y"}},
       false},
      {"no style sheet", {{"index.html", doc}, {"assets/index-abcd1234.js", "x"}}, false},
      {"a tag with a dash",
       {{"index.html", doc}, {"assets/index-abcd-234.js", "x"}, {"assets/index-Wxyz9876.css", "y"}},
       false},
      {"a document naming another script",
       {{"index.html", doc}, {"assets/index-zzzz1234.js", "x"}, {"assets/index-Wxyz9876.css", "y"}},
       false},
  };
  for (const auto& c : cases) {
    // Clearing before each case keeps files and a previous table.cpp from carrying over, so the
    // exists check reflects this run alone.
    fs::remove_all(root);
    for (const auto& [rel, content] : c.files) {
      fs::create_directories((root / "dist" / rel).parent_path());
      // The temporary stream closes at the end of the statement, which flushes the file before the
      // generator reads it.
      std::ofstream(root / "dist" / rel, std::ios::binary) << content;
    }
    const fs::path out = root / "table.cpp";
    // Both paths are single-quoted for the shell, and stderr is discarded because refusals are
    // expected here.
    const std::string command = std::string(VANTREL_EMBED_ASSETS) + " '" + (root / "dist").string() + "' '" +
                                out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()) == 0, c.ok) << c.what;
    // A refused build must leave no table file behind.
    EXPECT_EQ(fs::exists(out), c.ok) << c.what;
    if (c.ok) {
      const std::string table = read_file(out);
      // Table order: style sheet, document, script.
      const auto css = table.find("{\"/assets/index-Wxyz9876.css\"");
      const auto html = table.find("{\"/index.html\"");
      const auto js = table.find("{\"/assets/index-abcd1234.js\"");
      EXPECT_TRUE(css != std::string::npos && css < html && html < js && js != std::string::npos) << table;
      // The script content is "x", so the table must carry the hash of "x".
      EXPECT_THAT(table, HasSubstr(sha256_policy_hash("x")));
    }
  }
  fs::remove_all(root);
}

// The generator must make a table for every build, whatever tags the page's
// file names happen to get.
TEST(EmbedAssets, MakesATableForManyRandomTags) {
  const fs::path root = fs::temp_directory_path() / ("vantrel-embed-random-" + std::to_string(::getpid()));
  std::mt19937 rng(42);
  for (int round = 0; round < 100; ++round) {
    fs::remove_all(root);
    fs::create_directories(root / "dist" / "assets");
    const std::string js = "/assets/index-" + random_tag(rng) + ".js";
    const std::string css = "/assets/index-" + random_tag(rng) + ".css";
    std::ofstream(root / "dist" / "index.html", std::ios::binary)
        << R"(<!DOCTYPE html><script type="module" crossorigin src=")" << js
        << R"("></script><link rel="stylesheet" crossorigin href=")" << css << R"("><div id="app"></div>)";
    // substr(1) drops the leading slash, because joining an absolute path with / would replace
    // dist instead of extending it.
    std::ofstream(root / "dist" / js.substr(1), std::ios::binary) << "console.log(" << round << ")";
    std::ofstream(root / "dist" / css.substr(1), std::ios::binary) << "p{margin:" << round << "px}";
    const fs::path out = root / "table.cpp";
    const std::string command = std::string(VANTREL_EMBED_ASSETS) + " '" + (root / "dist").string() + "' '" +
                                out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << js << " " << css;
    const std::string table = read_file(out);
    EXPECT_THAT(table, HasSubstr("{\"" + js + "\""));
    EXPECT_THAT(table, HasSubstr("{\"" + css + "\""));
  }
  fs::remove_all(root);
}
