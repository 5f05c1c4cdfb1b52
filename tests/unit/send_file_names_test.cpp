/*
 * Table tests for the helpers that turn a sender's file name into a safe local name, cut a name to
 * a byte limit, choose a MIME type from the extension and percent-encode one part of a URL. Each
 * test calls the helpers directly on literal inputs and shares no state with the others. Every row
 * runs under SCOPED_TRACE with its input, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send/file_names.h"

namespace {

// One row: the input and the exact output expected.
struct Case {
  std::string in;
  std::string want;
};

TEST(SanitizeFileName, Table) {
  // The length cap counts characters, not bytes. 200 'x' become 150, and 160 two-byte characters
  // (320 bytes) become 150 characters (300 bytes).
  const std::string two_hundred(200, 'x');
  const std::string accented = "\xC3\xA9";  // é
  std::string long_accented;
  for (int i = 0; i < 160; ++i) long_accented += accented;
  std::string cut_accented;
  for (int i = 0; i < 150; ++i) cut_accented += accented;
  // The rows show that only the last component after either kind of separator is kept. Leading
  // dots and trailing dots and spaces are trimmed, and a name left empty becomes "file". The
  // 149-'a' row shows the cap runs after trimming: cutting to 150 leaves a trailing "." that is
  // not trimmed again.
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"/home/me/report.pdf", "report.pdf"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"dir/a\\b.txt", "b.txt"},
      {"a?b:c.txt", "abc.txt"},
      {"<>:\"|?*x", "x"},
      {std::string("a\x01\x1F\x7F" "b", 5), "ab"},
      {"a\xC2\x85" "b\xC2\x9F" "c", "abc"},  // C1 controls (U+0085, U+009F)
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},    // no-break space inside stays
      {".profile", "profile"},
      {"...hidden.txt", "hidden.txt"},
      {"name. . .", "name"},
      {"  spaced.txt \t", "spaced.txt"},
      {"\xE3\x80\x80" "wide\xE3\x80\x80", "wide"},  // ideographic spaces trimmed
      {" . . ", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"???", "file"},
      {"na\xC3\xAFve caf\xC3\xA9.txt", "na\xC3\xAFve caf\xC3\xA9.txt"},
      {two_hundred, std::string(150, 'x')},
      {long_accented, cut_accented},
      {std::string(149, 'a') + ". b", std::string(149, 'a') + "."},  // the cut is last
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
  };
  // Each row is checked on its own, so one bad row does not hide the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sending::sanitize_file_name(c.in), c.want);
  }
}

// report<U+202E>fdp.sh showed as "reporths.pdf"; zero-width characters hid
// what a name holds.
TEST(SanitizeFileName, FormatCharactersAreRemoved) {
  // The format characters are removed wherever they appear in the name. A name holding nothing
  // else becomes "file", as the empty name does in the table above.
  const std::vector<Case> cases = {
      {"report\xE2\x80\xAE" "fdp.sh", "reportfdp.sh"},                   // U+202E
      {"\xE2\x80\xAA" "a\xE2\x80\xAC" "b\xE2\x81\xA6" "c\xE2\x81\xA9", "abc"},  // U+202A U+202C U+2066 U+2069
      {"in\xE2\x80\x8B" "vi\xE2\x80\x8D" "si\xE2\x81\xA0" "ble.txt", "invisible.txt"},  // U+200B U+200D U+2060
      {"\xEF\xBB\xBF" "bom.txt", "bom.txt"},                             // U+FEFF
      {"rtl\xE2\x80\x8F" "mark\xD8\x9C.txt", "rtlmark.txt"},              // U+200F U+061C
      {"tag\xF3\xA0\x80\x81.txt", "tag.txt"},                             // U+E0001
      {"\xE2\x80\xAE", "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sending::sanitize_file_name(c.in), c.want);
  }
}

// Each character here is three bytes, so 100 of them plus ".txt" make 304 bytes against a limit of
// 255.
TEST(FitFileName, CutsTheStemOnACharacterAndKeepsTheExtension) {
  std::string cjk100;
  for (int i = 0; i < 100; ++i) cjk100 += "\xE6\x96\x87";
  // 255 minus the 4 bytes of ".txt" leaves 251, which holds 83 whole characters (249 bytes), so
  // the stem is cut on a character edge and the result is 253 bytes.
  const std::string fitted = sending::fit_file_name(cjk100 + ".txt", 255);
  EXPECT_EQ(fitted, cjk100.substr(0, 83 * 3) + ".txt");  // 84 characters and ".txt" are 256 bytes
  // The suffix goes before the extension and takes 5 bytes: 255 - 4 - 5 = 246 gives exactly 82
  // characters, 255 bytes in all.
  EXPECT_EQ(sending::fit_file_name(cjk100 + ".txt", 255, " (12)"), cjk100.substr(0, 82 * 3) + " (12).txt");
  EXPECT_EQ(sending::fit_file_name("short.txt", 255), "short.txt");
  // With no extension, the name is cut to the limit in bytes.
  EXPECT_EQ(sending::fit_file_name(std::string(300, 'a'), 255), std::string(255, 'a'));
  // A leading dot does not start an extension, so the whole name is treated as stem and cut from
  // its end: 7 + 13 = 20 bytes.
  EXPECT_EQ(sending::fit_file_name(".hidden" + std::string(300, 'a'), 20), ".hidden" + std::string(13, 'a'));
}

// The rows show that only the text after the last dot is looked up, with ASCII case folded, so
// "tar.gz" counts as "gz". A name without a dot is looked up as a whole ("md" matches, "README"
// does not). An empty extension gives the generic type.
TEST(MimeTypeFor, Table) {
  const std::vector<Case> cases = {
      {"notes.md", "text/plain"},
      {"md", "text/plain"},
      {"REPORT.PDF", "application/pdf"},
      {"archive.tar.gz", "application/octet-stream"},
      {"page.HTM", "text/html"},
      {"photo.jpeg", "image/jpeg"},
      {"clip.Opus", "audio/ogg"},
      {"film.mkv", "video/x-matroska"},
      {"app.apk", "application/vnd.android.package-archive"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"vector.svg", "image/svg+xml"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"x.\xC3\x84PK", "application/octet-stream"},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sending::mime_type_for(c.in), c.want);
  }
}

TEST(PercentEncodePart, KeepsUnreservedAndEncodesTheRest) {
  // Letters, digits and "-._~" stay. Space, '/', '?', '%', '+' and each byte of a multi-byte
  // character become %XX in uppercase hex.
  EXPECT_EQ(sending::percent_encode_part("a b\xC3\xA9-._~/?%+"), "a%20b%C3%A9-._~%2F%3F%25%2B");
  EXPECT_EQ(sending::percent_encode_part("AZaz09"), "AZaz09");
  EXPECT_EQ(sending::percent_encode_part(""), "");
}

}  // namespace
