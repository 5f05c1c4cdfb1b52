/*
 * Looks up the embedded page files by key, decompresses them on each read, and derives the headers
 * they are served with. read_asset finds the entry by exact key in detail::asset_table and hands
 * its stored bytes to decode_stored; the policy text splices in the table's script hash.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {

namespace detail {

// Linear scan; the first entry with the key wins.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  for (const AssetEntry& entry : table.entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

std::optional<std::string> decode_stored(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Starts at the stored size, at least 64 bytes, and doubles whenever the decoder wants more
  // room: a 20-byte stream decoding to 150 bytes grows 64, 128, 256 and is cut to 150.
  std::string out(std::max<std::size_t>(stored.size(), 64), '\0');
  std::size_t written = 0;
  std::size_t available_in = stored.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Recomputed each turn because resizing may move the buffer.
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // available_out now counts the room left after this call's output, so the difference is the
    // total decoded so far.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // All input was given at once, so a stream that needs more input falls to the default
        // case.
        out.resize(out.size() * 2);
        break;
      default:  // corrupt, or the input ended inside the stream
        return std::nullopt;
    }
  }
}

}  // namespace detail

std::optional<std::string> read_asset(std::string_view key) {
  const AssetEntry* entry = detail::find_asset(detail::asset_table, key);
  if (entry == nullptr) return std::nullopt;
  return detail::decode_stored(entry->stored);
}

std::span<const AssetEntry> list_assets() { return detail::asset_table.entries; }

std::vector<std::string> asset_hashes(std::string_view) {
  return {std::string(detail::asset_table.script_hash)};
}

std::string_view content_type_for(std::string_view key) {
  // Suffix match is case-sensitive: "/X.HTML" gets application/octet-stream.
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  static const std::string policy =
      "default-src 'self'; script-src 'self' " + std::string(detail::asset_table.script_hash) +
      "; style-src 'self'; img-src 'self' data: https:; connect-src 'self'; object-src 'none'; "
      "base-uri 'none'; frame-ancestors 'none'";
  return policy;
}

std::string asset_key_for_path(std::string_view url_path) {
  const std::string_view path = url_path.substr(0, url_path.find_first_of("?#"));
  // Example: "/assets/a.js?v=1#top" gives "/assets/a.js", and "?x" gives "/index.html".
  if (path.empty()) return "/index.html";
  return std::string(path);
}

}  // namespace shell
