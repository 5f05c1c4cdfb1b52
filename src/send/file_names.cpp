/*
 * Cleans, shortens and classifies file names, with no state of its own. sanitize_file_name keeps
 * only the last path component, drops every character is_removed matches, then trims the ends and
 * caps the length. fit_file_name splits off a short extension and cuts the stem with utf8_cut so
 * that stem, suffix and extension fit a byte budget. mime_type_for looks up the lowercased
 * extension in MIME_TYPES, and percent_encode_part forwards to base::url_encode.
 */
#include "send/file_names.h"

#include <utility>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/utf8.h"

namespace sending {
namespace {

// Unicode's format characters (category Cf): bidirectional controls,
// zero-width characters and other invisible marks.
constexpr std::pair<char32_t, char32_t> FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t c) {
  for (const auto& [first, last] : FORMAT_CHARACTERS)
    if (c >= first && c <= last) return true;
  return false;
}

// Removes C0 controls (up to 0x1F), DEL and the C1 controls (0x7F to 0x9F), the format characters,
// and the seven listed punctuation characters.
bool is_removed(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_format_character(c)) return true;
  return std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos;
}

// The longest start of `text` of at most `max` bytes that ends on a character.
std::string_view utf8_cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Byte `max` is the first byte past the cut, so stepping back over continuation bytes (10xxxxxx)
  // keeps a multibyte sequence whole. For "aé" (61 C3 A9) with max 2, text[2] is A9, so end drops
  // to 1 and "a" is returned.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

constexpr std::pair<std::string_view, std::string_view> MIME_TYPES[] = {
    {"md", "text/plain"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"svg", "image/svg+xml"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"apk", "application/vnd.android.package-archive"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  // Both separators count, so "a/b\\c.txt" becomes "c.txt".
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);

  std::u32string kept;
  for (char32_t c : base::utf8_to_scalars(name))
    if (!is_removed(c)) kept += c;

  // White space is trimmed at both ends first, then leading dots, then trailing dots and spaces. "
  // ..x. " becomes "..x.", then "x.", then "x".
  std::size_t start = 0, end = kept.size();
  while (start < end && base::is_unicode_white_space(kept[start])) ++start;
  while (end > start && base::is_unicode_white_space(kept[end - 1])) --end;
  while (start < end && kept[start] == U'.') ++start;
  while (end > start && (kept[end - 1] == U'.' || kept[end - 1] == U' ')) --end;

  std::u32string_view result(kept.data() + start, end - start);
  // The cap counts scalar values, not bytes, so the UTF-8 result can reach 600 bytes.
  if (result.size() > MAX_FILE_NAME_CHARS) result = result.substr(0, MAX_FILE_NAME_CHARS);
  if (result.empty()) return "file";
  return base::scalars_to_utf8(result);
}

std::string fit_file_name(std::string_view name, std::size_t max_bytes, std::string_view suffix) {
  std::string_view stem = name, ext;
  std::size_t dot = name.rfind('.');
  // The extension includes its dot and is kept only when it is at most 32 bytes and the dot is not
  // the first character. ".bashrc" therefore stays whole as the stem.
  if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= MAX_KEPT_EXTENSION_BYTES) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::size_t tail = suffix.size() + ext.size();
  // When suffix and extension already use up max_bytes, the stem budget is 0. "report.pdf" with
  // max 8 and suffix " (2)" gives " (2).pdf".
  std::string out(utf8_cut(stem, max_bytes > tail ? max_bytes - tail : 0));
  out += suffix;
  out += ext;
  return out;
}

std::string mime_type_for(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // With no dot, the whole name is looked up, so "pdf" alone maps to application/pdf. Case is
  // ignored, and anything unlisted falls back to application/octet-stream.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string lower;
  for (char c : ext) lower += base::ascii_lower(c);
  for (const auto& [e, type] : MIME_TYPES)
      if (e == lower) return std::string(type);
  return "application/octet-stream";
}

std::string percent_encode_part(std::string_view text) { return base::url_encode(text); }

}  // namespace sending
