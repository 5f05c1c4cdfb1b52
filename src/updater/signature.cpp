/*
 * Verifies minisign signatures of update packages with libsodium. package_file hashes a file with
 * BLAKE2b-512 through a read-only mapping; verify_package_signature decodes the key and signature
 * files, checks their lengths, tags and key ids, verifies the package signature over that digest
 * or over the file itself, then the global signature over the trusted comment, and finally hands
 * the comment to check_signed_version. Each failure returns a SignatureError naming its kind.
 */
#include "updater/signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/utf8.h"
#include "updater/version.h"

namespace updater {
namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// A key line decodes to a 2-byte tag, an 8-byte key id at offset 2 and a 32-byte public key at
// offset 10: 2 + 8 + 32 = 42.
constexpr std::size_t KEY_BYTES = 42;
// A signature line holds the same tag and key id followed by the 64-byte signature: 2 + 8 + 64 =
// 74.
constexpr std::size_t SIG_BYTES = 74;
constexpr std::size_t GLOBAL_SIG_BYTES = 64;

using Bytes = std::vector<unsigned char>;

SignatureError fail(SignatureFailure kind, std::string text) { return {kind, std::move(text)}; }

void init_sodium() {
  // A function-local static runs sodium_init once per process, before the first libsodium call
  // made here.
  static const int ready = sodium_init();
  (void)ready;
}

// Standard alphabet, padding exactly as required, unused bits zero, nothing else.
std::optional<Bytes> decode_base64(std::string_view text) {
  // Three bytes per four characters plus slack; 8 characters give a 9-byte buffer, resized below
  // to what was actually decoded.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// The decoded outer text as lines: split at LF, a CR before the LF dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": the loop stops once the text is used up, so a final LF adds no
  // empty line, and a CR not followed by LF is kept.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

base::Result<std::string> decode_outer(std::string_view text, const char* what,
                                       SignatureError& error) {
  auto bytes = decode_base64(text);
  if (!bytes) {
    // Fills the caller's error as well, so the caller can return it directly as the check's
    // result.
    error = fail(SignatureFailure::base64, std::string(what) + " is not valid base64");
    return base::error(error.text);
  }
  std::string decoded(bytes->begin(), bytes->end());
  if (!base::is_valid_utf8(decoded)) {
    error = fail(SignatureFailure::undecodable, std::string(what) + " is not UTF-8 text");
    return base::error(error.text);
  }
  return decoded;
}

std::optional<Bytes> decode_line(std::string_view line, std::size_t expected) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != expected) return std::nullopt;
  return bytes;
}

// The second byte accepts one of two values, and verify_package_signature later uses it to choose
// between digest and whole-package verification.
bool known_tag(const Bytes& b) { return b[0] == 0x45 && (b[1] == 0x64 || b[1] == 0x44); }

// The package's bytes mapped read-only, for the legacy form.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    size_ = static_cast<std::size_t>(st.st_size);
    // An empty file cannot be mapped, so it counts as read with no mapping; data() then still
    // returns a non-null pointer for the zero bytes.
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(p);
    ok_ = true;
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return ok_; }
  const unsigned char* data() const { return data_ ? data_ : reinterpret_cast<const unsigned char*>(""); }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

}  // namespace

base::Result<PackageFile> package_file(const std::filesystem::path& path) {
  init_sodium();
  MappedFile file(path);
  if (!file.ok()) return base::error("couldn't read " + path.string());
  PackageFile p{path, {}};
  // The digest length is the array's 64 bytes, computed without a key.
  crypto_generichash(p.blake2b.data(), p.blake2b.size(), file.data(), file.size(), nullptr, 0);
  return p;
}

SignatureCheck verify_package_signature(const PackageFile& package, std::string_view signature_text,
                                        std::string_view key_text,
                                        std::string_view announced_version,
                                        bool require_signed_version) {
  init_sodium();
  SignatureError error{};

  // 1. The key. Its file may come with or without the final "=" padding.
  std::string padded_key(key_text);
  // Restores padding a key text lost: a 54-character text gets "==" to reach 56, a 55-character
  // one gets "=". After "==" the length is a multiple of four, so the second test does nothing.
  if (padded_key.size() % 4 == 2) padded_key += "==";
  if (padded_key.size() % 4 == 3) padded_key += "=";
  auto key_file = decode_outer(padded_key, "the public key", error);
  if (!key_file) return error;
  auto key_lines = split_lines(*key_file);
  if (key_lines.size() < 2) return fail(SignatureFailure::invalid_encoding, "the public key has no key line");
  auto key = decode_line(key_lines[1], KEY_BYTES);
  if (!key) return fail(SignatureFailure::invalid_encoding, "the public key line is malformed");
  if (!known_tag(*key)) return fail(SignatureFailure::unsupported_algorithm, "unsupported key algorithm");
  const unsigned char* key_id = key->data() + 2;
  const unsigned char* public_key = key->data() + 10;

  // 2. The signature file.
  auto sig_file = decode_outer(signature_text, "the signature", error);
  if (!sig_file) return error;
  auto lines = split_lines(*sig_file);
  if (lines.empty()) return fail(SignatureFailure::invalid_encoding, "the signature is empty");
  if (lines.size() < 2) return fail(SignatureFailure::invalid_encoding, "the signature has no signature line");
  auto sig = decode_line(lines[1], SIG_BYTES);
  if (!sig) return fail(SignatureFailure::invalid_encoding, "the signature line is malformed");
  // The global signature is the fourth line and the trusted comment the third; both are checked
  // before the comment's prefix.
  if (lines.size() < 4) return fail(SignatureFailure::invalid_encoding, "the signature has no global signature");
  auto global = decode_line(lines[3], GLOBAL_SIG_BYTES);
  if (!global) return fail(SignatureFailure::invalid_encoding, "the global signature is malformed");
  if (lines[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX)
    return fail(SignatureFailure::invalid_encoding, "the trusted comment line is malformed");
  // The tag is checked only after the whole signature file has proved well formed, so a malformed
  // file reports an encoding failure first.
  if (!known_tag(*sig)) return fail(SignatureFailure::unsupported_algorithm, "unsupported signature algorithm");
  const std::string_view trusted = lines[2].substr(TRUSTED_PREFIX.size());
  const unsigned char* signature = sig->data() + 10;

  // 3. The key ids, as bytes.
  if (std::memcmp(sig->data() + 2, key_id, 8) != 0)
    return fail(SignatureFailure::wrong_key, "the package was signed with another key");

  // 4-5. The signature over the digest or over the package itself.
  int verified = -1;
  // The digest form checks the hash stored in the PackageFile; the other form maps the file again
  // and verifies its bytes directly.
  if ((*sig)[1] == 0x44) {
    verified = crypto_sign_verify_detached(signature, package.blake2b.data(), package.blake2b.size(),
                                           public_key);
  } else {
    MappedFile file(package.path);
    if (!file.ok()) return fail(SignatureFailure::unreadable_package, "couldn't read the package");
    verified = crypto_sign_verify_detached(signature, file.data(), file.size(), public_key);
  }
  if (verified != 0) return fail(SignatureFailure::verification_failed, "the signature does not verify");

  // 6. The global signature over the signature and the trusted comment.
  Bytes signed_comment(signature, signature + 64);
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // "trusted comment: " prefix.
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  public_key) != 0)
    return fail(SignatureFailure::verification_failed, "the trusted comment does not verify");

  // 7. The version it was signed for.
  return check_signed_version(trusted, announced_version, require_signed_version);
}

SignatureCheck check_signed_version(std::string_view trusted_comment,
                                    std::string_view announced_version,
                                    bool require_signed_version) {
  constexpr std::string_view FIELD = "version:";
  std::optional<std::string_view> signed_text;
  for (std::string_view rest = trusted_comment;;) {
    // Fields are tab-separated and the first starting with "version:" wins:
    // "file:x\tversion:v1.2.0" yields "v1.2.0".
    const auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.substr(0, FIELD.size()) == FIELD) {
      signed_text = field.substr(FIELD.size());
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!signed_text) {
    if (!require_signed_version) return std::nullopt;
    return fail(SignatureFailure::missing_signed_version, "the signature names no version");
  }
  auto a = parse_version(strip_leading_v(*signed_text));
  auto b = parse_version(strip_leading_v(announced_version));
  // Leading 'v's are removed and both sides parsed, so "v1.2.0" matches "1.2.0"; if either fails
  // to parse, the raw texts must be identical.
  const bool same = a && b ? *a == *b : *signed_text == announced_version;
  if (same) return std::nullopt;
  return fail(SignatureFailure::signed_version_mismatch,
              "signed for " + std::string(*signed_text) + ", announced " +
                  std::string(announced_version));
}

}  // namespace updater
