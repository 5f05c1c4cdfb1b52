// Locale-independent UTF-8 trimming and lower-casing, and percent-encoding.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/ascii.h"
#include "base/percent.h"
#include "base/utf8.h"

namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0x\u3000", "x"},                    // no-break and ideographic space
      {"\u2028\u2029\u0085x\u202f\u205f", "x"},  // separators, NEL
      {"\u200bx\u200b", "\u200bx\u200b"},        // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},
      {"   ", ""},
      {"", ""},
      {"\xff x \xff", "\xff x \xff"},  // invalid bytes are not space
  };
  for (const Case& c : cases) EXPECT_EQ(base::trim_unicode(c.in), c.out) << c.in;
}

TEST(ToLowerUnicode, LowerCasesWholeTextWithoutTheLocale) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"VLC Media", "vlc media"},
      {"\u00c4\u00d6\u00dc\u00c9", "\u00e4\u00f6\u00fc\u00e9"},
      {"\u0130", "i\u0307"},                            // dotted capital I
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3", "\u03c3"},                             // a lone sigma is not final
      {"\u03a3\u0391", "\u03c3\u03b1"},
      {"\u0416\u0436", "\u0436\u0436"},
      {"\xff" "A", "\xff" "a"},                          // invalid bytes kept
      {"", ""},
  };
  // GTK sets the process locale; the result must not depend on it.
  std::setlocale(LC_ALL, "C");
  for (const Case& c : cases) EXPECT_EQ(base::to_lower_unicode(c.in), c.out) << c.in;
}

// Protocol words compare the same whatever locale GTK sets (under a Turkish
// locale tolower('I') is not 'i').
TEST(AsciiCase, ComparesProtocolWordsWithoutTheLocale) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"LOCALHOST", "localhost", true},
      {"HTTPS", "https", true},
      {"https", "http", false},
      {"\xC4\xB0", "i", false},  // dotted capital I is not ASCII
      {"\xC3\x84", "\xC3\xA4", false},  // non-ASCII bytes compare as they are
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ascii_iequals(c.a, c.b), c.equal) << c.a;
  EXPECT_TRUE(base::ascii_istarts_with("HTTP://host", "http://"));
  EXPECT_FALSE(base::ascii_istarts_with("http:", "http://"));
}

TEST(UrlEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c", "a%20b%2Bc"},
      {"/?#&=%", "%2F%3F%23%26%3D%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::url_encode(c.in), c.out);
}

}  // namespace
