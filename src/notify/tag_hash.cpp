/*
 * Computes SipHash over a byte string and uses it, with one compression and three finalisation
 * rounds, to turn a toast's tag into a fixed 16-digit hex text. SipState holds the four state
 * words, and absorb mixes in one 8-byte word with the given number of rounds.
 */
#include "notify/tag_hash.h"

#include <bit>
#include <cstdio>
#include <string>

#include "notify/notify.h"

namespace notify {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Byte i goes to bits 8i to 8i+7, so at most 8 bytes fit, and a shorter piece leaves the high
// bytes zero.
std::uint64_t little_endian(std::string_view bytes) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t sip_hash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                       std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian(bytes.substr(i, 8)), c_rounds);
  // The tail of fewer than 8 bytes sits in the low bytes and the length modulo 256 in the top
  // byte. For example, 11 bytes absorb one whole word, then 3 bytes with 11 at bit 56.
  std::uint64_t last = little_endian(bytes.substr(whole)) |
                       (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.absorb(last, c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string toast_tag_hash(std::string_view tag) {
  std::string bytes(tag);
  bytes += static_cast<char>(0xFF);
  char out[17];
  // Printed as 16 lowercase hex digits, zero-padded; out holds them and the terminator.
  std::snprintf(out, sizeof out, "%016llx",
                static_cast<unsigned long long>(sip_hash(1, 3, 0, 0, bytes)));
  return out;
}

}  // namespace notify
