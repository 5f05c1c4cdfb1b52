#pragma once
// minisign signatures of update packages: the signature and the public key
// travel as base64 of their minisign files. Both signature forms are accepted:
// "ED" signs the BLAKE2b-512 digest of the package, legacy "Ed" the package
// itself. The global signature covers the trusted comment, whose first
// "version:" field must name the announced version.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace updater {

using Blake2b512 = std::array<unsigned char, 64>;

// A downloaded package: its file and the digest taken as it arrived.
struct PackageFile {
  std::filesystem::path path;
  Blake2b512 blake2b{};
};

// Hashes a file whole; for packages that did not arrive through a download.
base::Result<PackageFile> package_file(const std::filesystem::path& path);

enum class SignatureFailure {
  base64,
  undecodable,
  invalid_encoding,
  unsupported_algorithm,
  wrong_key,
  verification_failed,
  missing_signed_version,
  signed_version_mismatch,
  unreadable_package,
};

struct SignatureError {
  SignatureFailure kind;
  std::string text;
};

using SignatureCheck = std::optional<SignatureError>;  // none: accepted

// Accepts the key text with or without its trailing "=" padding.
SignatureCheck verify_package_signature(const PackageFile& package, std::string_view signature_text,
                                        std::string_view key_text,
                                        std::string_view announced_version,
                                        bool require_signed_version);

SignatureCheck check_signed_version(std::string_view trusted_comment,
                                    std::string_view announced_version,
                                    bool require_signed_version);

}  // namespace updater
