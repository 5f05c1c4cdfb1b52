/*
 * Decodes UTF-8 by hand with decode(), which rejects overlong forms, surrogates and values past
 * U+10FFFF. Trimming, lower-casing, filtering and conversion are built on it. Case mapping and
 * letter classes come from a C.UTF-8 locale object made once and passed explicitly, not from the
 * process locale. When that locale cannot be made, non-ASCII characters are left unmapped and
 * unclassified. Each function keeps, skips or replaces invalid bytes in its own way.
 */
#include "base/utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <optional>
#include <wctype.h>

namespace base {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;  // 0 when the bytes at this position are not valid UTF-8
};

Decoded decode(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte starts) get n = 0 and are
  // rejected.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {0, 0};
  // Keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For C3 A9 this gives 3,
  // then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {0, 0};
  return {cp, n};
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

locale_t utf8_locale() {
  // Built on first use. newlocale gives 0 when C.UTF-8 is unavailable, and each caller checks for
  // that.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_cased_letter(char32_t c) {
  locale_t loc = utf8_locale();
  if (!loc) return false;
  auto w = static_cast<wint_t>(c);
  // A character counts as cased when the locale maps it to a different lower or upper form.
  return towlower_l(w, loc) != w || towupper_l(w, loc) != w;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Decoded d = decode(s, start);
    if (d.len == 0 || !is_unicode_space(d.cp)) break;
    start += d.len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back to the last character's lead byte without passing start. The decoded length must
    // end exactly at end, so an invalid tail stops the trim. For "a" plus U+3000 (61 E3 80 80), k
    // walks from 3 to 1, the character decodes to 3 bytes reaching 4, and end becomes 1.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    Decoded d = decode(s, k);
    if (d.len == 0 || k + d.len != end || !is_unicode_space(d.cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) {
      // An invalid byte is copied alone, and decoding resumes at the next byte.
      out += s[i++];
      continue;
    }
    char32_t c = d.cp;
    if (c == 0x130) {  // capital I with dot above lower-cases to i + combining dot
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {  // capital sigma: final form after a cased letter, before none
      bool after_letter = false;
      if (i > 0) {
        // Tests the previous character in the input, so its original case is what counts. In ΟΔΟΣ
        // the last Σ follows Ο and precedes nothing, so it becomes ς (U+03C2).
        std::size_t k = i - 1;
        while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        Decoded p = decode(s, k);
        after_letter = p.len && is_cased_letter(p.cp);
      }
      bool before_letter = false;
      if (i + d.len < s.size()) {
        Decoded n = decode(s, i + d.len);
        before_letter = n.len && is_cased_letter(n.cp);
      }
      encode(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
    } else if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
      encode(loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c, out);
    }
    i += d.len;
  }
  return out;
}

bool has_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) {
      ++i;
      continue;
    }
    if (is_unicode_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string keep_letters_and_digits(std::string_view s) {
  std::string kept;
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) {
      ++i;
      continue;
    }
    // ASCII letters and digits are kept even without the locale. Other characters are kept only
    // when the locale exists and calls them alphanumeric. Kept characters are copied as their
    // original bytes.
    bool keep = d.cp < 0x80 ? ((d.cp >= 'a' && d.cp <= 'z') || (d.cp >= 'A' && d.cp <= 'Z') ||
                               (d.cp >= '0' && d.cp <= '9'))
                            : (loc && iswalnum_l(static_cast<wint_t>(d.cp), loc));
    if (keep) kept.append(s.substr(i, d.len));
    i += d.len;
  }
  return kept;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte. This equals the scalar count on valid text,
  // and a stray lead byte counts as one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view utf8_prefix(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  // Stops at the lead byte of character count + 1. For 61 C3 A9 62 ("aéb") and count 2, i stops at
  // 3 and the prefix is "aé". A count beyond the text gives all of it.
  for (std::size_t n = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == count) break;
      ++n;
    }
  }
  return s.substr(0, i);
}

std::u32string utf8_to_scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode(s, i);
    if (d.len == 0) {
      // Each offending byte gets its own U+FFFD, so a cut sequence E3 80 gives two, unlike
      // utf8_lossy.
      out += U'\uFFFD';
      ++i;
    } else {
      out += d.cp;
      i += d.len;
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len = 0;
    // The narrowed second-byte ranges exclude overlong forms (after E0 and F0), surrogates (after
    // ED) and values past U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    bool whole = len > 0;
    for (int k = 1; whole && k < len; ++k) {
      auto b = j < bytes.size() ? static_cast<unsigned char>(bytes[j]) : 0;
      // A byte past the end reads as 0 and fails. On failure j stays on the offending byte, so
      // that byte is examined again as a new start: E3 80 41 gives one U+FFFD, then A.
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
        whole = false;
      } else {
        ++j;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += REPLACEMENT;
    }
    i = j;
  }
  return out;
}

std::string scalars_to_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) encode(c, out);
  return out;
}

bool is_unicode_white_space(char32_t c) { return is_unicode_space(c); }


std::string_view trim_unicode_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t k = end - 1;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    Decoded d = decode(s, k);
    if (d.len == 0 || k + d.len != end || !is_unicode_space(d.cp)) break;
    end = k;
  }
  return s.substr(0, end);
}

}  // namespace base
