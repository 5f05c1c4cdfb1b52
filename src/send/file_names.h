#pragma once
// Pure text helpers shared by sending and receiving files.

#include <string>
#include <string_view>

namespace sending {

// Longest sanitised name, in Unicode scalar values.
inline constexpr std::size_t MAX_FILE_NAME_CHARS = 150;

// A name safe to send and to save: the last path component without control
// characters and < > : " | ? *, trimmed, without leading dots or trailing dots
// and spaces, cut to 150 characters; "file" when nothing is left. Never empty,
// never holds "/" or a backslash. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_file_name(std::string_view name);

// The content type of an upload from its name's extension.
std::string mime_type_for(std::string_view name);

// Percent-encoding for request paths and headers: unreserved bytes stay.
std::string percent_encode_part(std::string_view text);

}  // namespace sending
