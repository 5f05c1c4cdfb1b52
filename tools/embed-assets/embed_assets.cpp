// Makes the program's asset table from the page's built files.
//
//   vantrel-embed-assets <dist folder> <output .cpp>
//
// The folder must hold exactly index.html, assets/index-<tag>.css and
// assets/index-<tag>.js (a tag is eight letters or digits), and the document
// must name both. Each file becomes one Brotli stream (quality 11); the
// script's SHA-256 becomes the policy hash. The output is rewritten only when
// its text changes.

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace fs = std::filesystem;

namespace {

struct Built {
  std::string key;
  std::string plain;
  std::string stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vantrel-embed-assets: %s\n", message.c_str());
  std::exit(1);
}

bool is_tag(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// "assets/index-<tag><ext>" for the given extension, else false.
bool is_built_name(std::string_view rel, std::string_view ext) {
  constexpr std::string_view prefix = "assets/index-";
  if (!rel.starts_with(prefix) || !rel.ends_with(ext)) return false;
  rel.remove_prefix(prefix.size());
  rel.remove_suffix(ext.size());
  return is_tag(rel);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return data;
}

std::string compress(const std::string& plain, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                            plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                                            &size, reinterpret_cast<uint8_t*>(out.data())))
    fail("cannot compress " + key);
  out.resize(size);
  return out;
}

std::string policy_hash(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal of any bytes, cut into lines.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (line >= 100) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);  // always three digits: never runs into the next byte
      out += esc;
      line += 4;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Built>& files, const std::string& script_hash) {
  std::ostringstream src;
  src << "// Made by vantrel-embed-assets from the page's built files. Do not edit.\n"
         "#include \"shell/assets.h\"\n\n"
         "namespace shell::detail {\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "// " << files[i].key << ": " << files[i].plain.size() << " bytes, stored in "
        << files[i].stored.size() << "\n"
        << "constexpr char stored_" << i << "[] =\n    " << literal(files[i].stored) << ";\n\n";
  }
  src << "constexpr AssetEntry entries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "    {" << literal(files[i].key) << ", std::string_view(stored_" << i << ", "
        << files[i].stored.size() << ")},\n";
  }
  src << "};\n\n"
         "}  // namespace\n\n"
         "constinit const AssetTable asset_table = {\n"
         "    entries,\n"
         "    "
      << literal(script_hash)
      << ",\n};\n\n"
         "}  // namespace shell::detail\n";
  return src.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_whole(path) == text) return;
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) fail("cannot write " + path.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: vantrel-embed-assets <dist folder> <output .cpp>");
  if (sodium_init() < 0) fail("libsodium failed to start");
  const fs::path dist = argv[1];

  std::optional<fs::path> html, js, css;
  std::error_code ec;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec) fail("cannot list " + dist.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) fail("cannot list " + dist.string() + ": " + ec.message());
    if (it->is_directory()) continue;
    const std::string rel = it->path().lexically_relative(dist).generic_string();
    std::optional<fs::path>* slot = nullptr;
    if (!it->is_regular_file())
      fail("not a regular file: " + rel);
    else if (rel == "index.html")
      slot = &html;
    else if (is_built_name(rel, ".js"))
      slot = &js;
    else if (is_built_name(rel, ".css"))
      slot = &css;
    if (slot == nullptr) fail("unexpected file in the page's build: " + rel);
    if (slot->has_value()) fail("more than one " + rel.substr(rel.rfind('.')) + " file in the page's build");
    *slot = it->path();
  }
  if (!html || !js || !css)
    fail("the page's build must hold index.html, assets/index-<tag>.js and assets/index-<tag>.css");

  // Table order: style sheet, document, script.
  std::vector<Built> files;
  for (const fs::path* p : {&*css, &*html, &*js}) {
    Built b;
    b.key = "/" + p->lexically_relative(dist).generic_string();
    b.plain = read_whole(*p);
    b.stored = compress(b.plain, b.key);
    files.push_back(std::move(b));
  }
  const std::string& document = files[1].plain;
  for (const Built* named : {&files[0], &files[2]}) {
    if (document.find("\"" + named->key + "\"") == std::string::npos)
      fail("index.html does not name " + named->key);
  }

  write_if_changed(argv[2], generate(files, policy_hash(files[2].plain)));
  return 0;
}
