/*
 * Parses, prints and orders semantic-version-style texts. parse_version splits off the build part
 * at the first '+', then the pre-release part at the first '-', then requires exactly three
 * dot-separated numbers; compare_versions orders by the three numbers, then pre-release, then
 * build, each helper returning -1, 0 or 1.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Rejects leading zeros and, through from_chars, values too large for 64 bits.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Identifiers separated by dots; false when one is empty or holds another byte.
bool split_identifiers(std::string_view s, bool numeric_without_zeros,
                       std::vector<std::string>& out) {
  for (;;) {
    const auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) return false;
    // Only pre-release identifiers forbid leading zeros, and only purely numeric ones: "01" fails
    // there, "0a" does not.
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

// Digit strings by value, leading zeros ignored.
int compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  std::string_view x = strip(a), y = strip(b);
  // Once zeros are stripped a longer digit string is larger: "010" against "9" compares "10" with
  // "9" and gives 1.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return sign(x.compare(y));
}

int compare_u64(std::uint64_t a, std::uint64_t b) { return (a > b) - (a < b); }

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A version without pre-release ranks above one with it, so 1.0.0 is greater than 1.0.0-rc.1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Numeric identifiers compare by value and rank below alphanumeric ones, which compare as
    // bytes.
    const bool na = is_digits(a[i]), nb = is_digits(b[i]);
    int c = 0;
    if (na && nb) c = compare_numeric(a[i], b[i]);
    else if (na != nb) c = na ? -1 : 1;
    else c = sign(a[i].compare(b[i]));
    if (c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is greater: rc.1 is below rc.1.2.
  return compare_u64(a.size(), b.size());
}

int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = is_digits(a[i]), nb = is_digits(b[i]);
    int c = 0;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
      // Equal values still differ by spelling here: "05" against "5" gives 1 because it is longer.
      if (c == 0) c = compare_u64(a[i].size(), b[i].size());
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = sign(a[i].compare(b[i]));
    }
    if (c != 0) return c;
  }
  return compare_u64(a.size(), b.size());
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

base::Result<Version> parse_version(std::string_view text) {
  const auto invalid = [&] { return base::error("invalid version: " + std::string(text)); };
  Version v;
  std::string_view rest = text;
  // The build part is split off first, so a '-' inside it is not taken as the pre-release
  // separator: "1.2.3-rc.1+b-2" gives build "b-2" and pre-release "rc.1".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(rest.substr(plus + 1), false, v.build)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), true, v.pre)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *parts[i])) return invalid();
    if (i < 2) rest.remove_prefix(dot + 1);
  }
  return v;
}

// Removes every leading 'v', so "vv1.0.0" becomes "1.0.0".
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::string version_text(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                    std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + joined(v.pre);
  if (!v.build.empty()) out += "+" + joined(v.build);
  return out;
}

int compare_versions(const Version& a, const Version& b) {
  if (int c = compare_u64(a.major, b.major)) return c;
  if (int c = compare_u64(a.minor, b.minor)) return c;
  if (int c = compare_u64(a.patch, b.patch)) return c;
  if (int c = compare_pre(a.pre, b.pre)) return c;
  return compare_build(a.build, b.build);
}

}  // namespace updater
