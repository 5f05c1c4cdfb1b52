// Package signatures against keys and signatures made at test time with
// Debian's minisign.

#include <gtest/gtest.h>

#include <string>

#include "updater/signature.h"
#include "updater_support.h"

namespace {

using updater::SignatureFailure;
using namespace updater_test;

const char* kind_name(const updater::SignatureCheck& c) {
  // An empty check means the signature was accepted; "?" is reached only for a value outside the
  // listed kinds.
  if (!c) return "accepted";
  switch (c->kind) {
    case SignatureFailure::base64: return "base64";
    case SignatureFailure::undecodable: return "undecodable";
    case SignatureFailure::invalid_encoding: return "invalid_encoding";
    case SignatureFailure::unsupported_algorithm: return "unsupported_algorithm";
    case SignatureFailure::wrong_key: return "wrong_key";
    case SignatureFailure::verification_failed: return "verification_failed";
    case SignatureFailure::missing_signed_version: return "missing_signed_version";
    case SignatureFailure::signed_version_mismatch: return "signed_version_mismatch";
    case SignatureFailure::unreadable_package: return "unreadable_package";
  }
  return "?";
}

std::string decode(const std::string& b64) {
  // Decoded bytes never outnumber base64 characters, so a buffer of the input's size suffices, and
  // it is cut to the decoded length afterwards.
  std::string out(b64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                    nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

std::string replace_first(std::string s, const std::string& from, const std::string& to) {
  // Expects `from` to occur in s.
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Blanks at the end of the comment line bring the key file to `size` bytes.
std::string with_comment_padded(std::string file, std::size_t size) {
  // The blanks go just before the first newline; a file already at or over `size` is returned
  // unchanged.
  if (file.size() < size) file.insert(file.find('\n'), size - file.size(), ' ');
  return file;
}

// Keys and signatures are made once per suite, through minisign, and shared by every test. The
// statics are created with new and deleted in TearDownTestSuite.
class UpdaterSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    key_ = new Key(make_key(dir_->path(), "ours"));
    other_ = new Key(make_key(dir_->path(), "theirs"));
    // The package is 100000 'p' bytes followed by "end"; one test flips a bit inside it.
    write_all(*dir_ / "package.tar.gz", std::string(100000, 'p') + "end");
    const auto package = *dir_ / "package.tar.gz";
    // Three signatures over the same package: one in the prehashed form with a tab-separated
    // trusted comment, one made with the extra flag for the legacy form, and one from the other
    // key.
    prehashed_ = new std::string(sign(*key_, package, "timestamp:1\tversion:0.7.0\tfile:package"));
    legacy_ = new std::string(sign(*key_, package, "version:0.7.0", true));
    foreign_ = new std::string(sign(*other_, package, "version:0.7.0"));
  }
  static void TearDownTestSuite() {
    delete prehashed_;
    delete legacy_;
    delete foreign_;
    delete key_;
    delete other_;
    delete dir_;
  }

  static updater::PackageFile package(const std::string& name = "package.tar.gz") {
    auto p = updater::package_file(*dir_ / name);
    EXPECT_TRUE(p.ok());
    return *p;
  }

  static const char* verify(const std::string& signature, const std::string& key,
                            const std::string& version = "0.7.0",
                            const std::string& file = "package.tar.gz") {
    // Defaults check the shared package against version 0.7.0.
    return kind_name(updater::verify_package_signature(package(file), signature, key, version, false));
  }

  static TempDir* dir_;
  static Key* key_;
  static Key* other_;
  static std::string* prehashed_;
  static std::string* legacy_;
  static std::string* foreign_;
};

TempDir* UpdaterSignature::dir_ = nullptr;
Key* UpdaterSignature::key_ = nullptr;
Key* UpdaterSignature::other_ = nullptr;
std::string* UpdaterSignature::prehashed_ = nullptr;
std::string* UpdaterSignature::legacy_ = nullptr;
std::string* UpdaterSignature::foreign_ = nullptr;

TEST_F(UpdaterSignature, BothSignatureFormsAndBothKeyFileFormsAreAccepted) {
  EXPECT_STREQ(verify(*prehashed_, key_->pubkey), "accepted");
  EXPECT_STREQ(verify(*legacy_, key_->pubkey), "accepted");

  // minisign writes the key id without leading zeros, so the key file is
  // 113 bytes or a little less; padded to 113 its base64 ends in "=", and is
  // accepted without it too.
  const std::string file = decode(key_->pubkey);
  // 113 bytes make 37 full groups of three plus 2 bytes, so the base64 is 152 characters ending in
  // one "=".
  const std::string padded = base64(with_comment_padded(file, 113));
  ASSERT_EQ(padded.back(), '=');
  EXPECT_STREQ(verify(*prehashed_, padded), "accepted");
  // The same key with its final "=" removed.
  EXPECT_STREQ(verify(*prehashed_, padded.substr(0, padded.size() - 1)), "accepted");
  // The other form: a 114-byte file (a longer comment line), 152 characters
  // without padding.
  std::string longer = with_comment_padded(replace_first(file, "public key ", "public key:"), 114);
  const std::string unpadded = base64(longer);
  // 114 bytes are exactly 38 groups of three, so the base64 is 152 characters and needs no "=".
  ASSERT_EQ(unpadded.size(), 152u);
  ASSERT_NE(unpadded.back(), '=');
  EXPECT_STREQ(verify(*legacy_, unpadded), "accepted");
}

TEST_F(UpdaterSignature, TamperingAndOtherKeysAreRefused) {
  std::string bytes = read_all(*dir_ / "package.tar.gz");
  // One bit in the signed bytes changes, and both signature forms must notice it.
  bytes[5000] ^= 0x01;
  write_all(*dir_ / "flipped.tar.gz", bytes);
  EXPECT_STREQ(verify(*prehashed_, key_->pubkey, "0.7.0", "flipped.tar.gz"), "verification_failed");
  EXPECT_STREQ(verify(*legacy_, key_->pubkey, "0.7.0", "flipped.tar.gz"), "verification_failed");

  // Signed with the other key, the signature is refused as from the wrong key.
  EXPECT_STREQ(verify(*foreign_, key_->pubkey), "wrong_key");

  const std::string edited =
      base64(replace_first(decode(*prehashed_), "version:0.7.0", "version:0.7.1"));
  EXPECT_STREQ(verify(edited, key_->pubkey, "0.7.1"), "verification_failed");

  // Right key, right package, signed for another version.
  EXPECT_STREQ(verify(*prehashed_, key_->pubkey, "0.7.1"), "signed_version_mismatch");
}

TEST_F(UpdaterSignature, EncodingsAreStrict) {
  const std::string text = decode(*prehashed_);
  struct Case {
    const char* name;
    std::string signature;
    const char* expected;
  };
  std::string with_break = *prehashed_;
  // Whitespace inside the base64 is refused outright, not skipped.
  with_break.insert(40, "\n");
  std::string with_space = *prehashed_;
  with_space.insert(40, " ");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string unknown_algorithm = [&] {
    std::string lines = text;
    // Takes the first 100 characters of the second line, the signature line, decodes them, changes
    // the second algorithm byte and encodes everything again.
    const auto second = lines.find('\n') + 1;
    std::string sig = decode(lines.substr(second, 100));
    sig[1] = 'X';
    return base64(lines.replace(second, 100, base64(sig)));
  }();
  const Case cases[] = {
      {"line break inside", with_break, "base64"},
      {"space inside", with_space, "base64"},
      {"final = missing", prehashed_->substr(0, prehashed_->size() - 1), "base64"},
      {"empty", "", "invalid_encoding"},
      {"CR LF line ends", base64(crlf), "accepted"},
      {"empty first line, trailing lines", base64(text.substr(text.find('\n')) + "more\nlines\n"), "accepted"},
      {"no global signature", base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1)), "invalid_encoding"},
      {"no trusted comment prefix", base64(replace_first(text, "\ntrusted comment: ", "\ntrusted comment:")),
       "invalid_encoding"},
      {"unknown algorithm", unknown_algorithm, "unsupported_algorithm"},
      {"not UTF-8", base64("\xff\xfe\n"), "undecodable"},
  };
  for (const auto& c : cases) EXPECT_STREQ(verify(c.signature, key_->pubkey), c.expected) << c.name;
  // Text that is valid base64 but not a key file is refused as an encoding error; "***" is not
  // base64 at all.
  EXPECT_STREQ(verify(*prehashed_, "bm90IGEga2V5"), "invalid_encoding");
  EXPECT_STREQ(verify(*prehashed_, "***"), "base64");
}

TEST(UpdaterSignedVersion, FirstVersionFieldDecides) {
  struct Case {
    const char* comment;
    const char* announced;
    bool required;
    const char* expected;
  };
  const Case cases[] = {
      {"version:v1.2.3", "1.2.3", false, "accepted"},
      {"version:1.2.3", "vv1.2.3", false, "accepted"},
      {"version:1.2.3+7", "1.2.3", false, "signed_version_mismatch"},
      {"version:1.2.3 ", "1.2.3", false, "signed_version_mismatch"},
      {"timestamp:1\tfile:x", "1.2.3", false, "accepted"},
      {"timestamp:1\tfile:x", "1.2.3", true, "missing_signed_version"},
      {"Version:9.9.9", "1.2.3", false, "accepted"},  // not a version field
      {"Version:9.9.9", "1.2.3", true, "missing_signed_version"},
      {"version:1.0.0\tversion:2.0.0", "2.0.0", false, "signed_version_mismatch"},
      {"file:x\tversion:2.0.0", "2.0.0", true, "accepted"},
      {"version:nightly", "nightly", false, "accepted"},
      {"version:vnightly", "nightly", false, "signed_version_mismatch"},
      {"version:", "", false, "accepted"},
      {"", "1.0.0", false, "accepted"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(kind_name(updater::check_signed_version(c.comment, c.announced, c.required)), c.expected)
        << '"' << c.comment << "\" against " << c.announced;
}

}  // namespace
