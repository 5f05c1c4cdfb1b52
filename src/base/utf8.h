#pragma once
// UTF-8 helpers that do not depend on the process locale (GTK sets it).

#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view text);

// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing (final sigma and dotted capital I included).
// Invalid sequences are kept as they are.
std::string to_lower_unicode(std::string_view text);

// Whether any character has the White_Space property.
bool has_unicode_space(std::string_view text);

// Only the letters and digits of the text (Unicode classes), in order.
std::string keep_letters_and_digits(std::string_view text);

// Number of Unicode scalar values.
std::size_t utf8_length(std::string_view text);

// The first `count` scalar values of a valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The scalar values of a text; each byte that starts no valid sequence becomes
// U+FFFD.
std::u32string utf8_to_scalars(std::string_view text);
std::string scalars_to_utf8(std::u32string_view scalars);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space at the end only.
std::string_view trim_unicode_end(std::string_view text);

}  // namespace base
