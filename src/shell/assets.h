#pragma once
// The web interface carried inside the program: index.html, its script and its
// style sheet, each stored as one Brotli stream in a constant table that the
// build makes from the page's built files. Read-only and safe to use from any
// thread; every read decompresses into a new string owned by the caller.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view key;     // "/index.html", "/assets/index-<tag>.js", ...
  std::string_view stored;  // the file's Brotli stream
};

// The file's plain bytes for an exact, case-sensitive key, or nothing when the
// key is absent or its stream does not decode.
std::optional<std::string> read_asset(std::string_view key);

// Every entry in table order: the style sheet, the document, the script.
std::span<const AssetEntry> list_assets();

// The policy hashes for a document: the one script hash, whatever the key.
std::vector<std::string> asset_hashes(std::string_view key);

// The Content-Type to serve a key with, from its extension.
std::string_view content_type_for(std::string_view key);

// The Content-Security-Policy header value for the program's pages.
std::string_view content_security_policy();

// The key a request path asks for: query and fragment dropped, an empty path
// is the document; nothing else is changed.
std::string asset_key_for_path(std::string_view url_path);

namespace detail {

// The build's table: the page's few files, looked up by exact key.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::string_view script_hash;  // "'sha256-<base64>'"
};

extern const AssetTable asset_table;

// The entry with exactly this key in `table`, or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// Decompresses one whole Brotli stream; nothing when it is corrupt, cut short
// or followed by further bytes.
std::optional<std::string> decode_stored(std::string_view stored);

}  // namespace detail
}  // namespace shell
