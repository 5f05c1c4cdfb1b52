/*
 * Hashes the refresh token with libsodium's unkeyed generic hash and returns the digest as hex
 * text; an empty token gives an empty string.
 */
#include "service/sign_in_digest.h"

#include <sodium.h>

namespace service {

std::string sign_in_digest(std::string_view refresh_token) {
  if (refresh_token.empty()) return {};
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(refresh_token.data()),
                     refresh_token.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace service
