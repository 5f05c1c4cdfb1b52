#pragma once
// Pure text helpers shared by sending and receiving files.

#include <string>
#include <string_view>

namespace sending {

// Longest sanitised name, in Unicode scalar values.
inline constexpr std::size_t MAX_FILE_NAME_CHARS = 150;

// A name safe to send and to save: the last path component without control
// characters, format characters (bidirectional controls, zero-width
// characters) and < > : " | ? *, trimmed, without leading dots or trailing dots
// and spaces, cut to 150 characters; "file" when nothing is left. Never empty,
// never holds "/" or a backslash. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_file_name(std::string_view name);

// Longest file name the file system takes, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// Longer endings after the last "." are not kept as an extension.
inline constexpr std::size_t MAX_KEPT_EXTENSION_BYTES = 32;

// stem + suffix + extension within max_bytes: the stem is cut on a UTF-8
// character boundary; the extension (the last "." on, unless it is the first
// character) is kept.
std::string fit_file_name(std::string_view name, std::size_t max_bytes, std::string_view suffix = {});

// The content type of an upload from its name's extension.
std::string mime_type_for(std::string_view name);

// Percent-encoding for request paths and headers: unreserved bytes stay.
std::string percent_encode_part(std::string_view text);

}  // namespace sending
