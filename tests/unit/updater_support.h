#pragma once
// Throwaway material for the self-update tests, made at test time: minisign
// keys and signatures by Debian's `minisign`, and gzip tarballs.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace updater_test {

namespace fs = std::filesystem;

using TempDir = testing_files::TempDir;

// The whole file; empty when it cannot be read, also when it goes away while
// it is read (a /proc file of a process that ends).
inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("couldn't write " + path.string());
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

// A minisign key pair in `dir`; `pubkey` is the base64 of its .pub file as
// the settings carry it.
struct Key {
  fs::path pub_file;
  fs::path secret_file;
  std::string pubkey;
};

inline Key make_key(const fs::path& dir, const std::string& name = "key") {
  Key k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run("minisign -G -W -p " + shell_quote(k.pub_file) + " -s " + shell_quote(k.secret_file));
  k.pubkey = base64(read_all(k.pub_file));
  return k;
}

// The base64 of a minisign signature file of `file`: prehashed "ED", or the
// legacy "Ed" form.
inline std::string sign(const Key& key, const fs::path& file, const std::string& trusted_comment,
                        bool legacy = false) {
  const fs::path sig = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(key.secret_file) +
      " -m " + shell_quote(file) + " -x " + shell_quote(sig) + " -t " + shell_quote(trusted_comment));
  return base64(read_all(sig));
}

struct Member {
  std::string name;
  std::string content;
  unsigned mode = 0644;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string link_target = {};
};

// A gzip tarball with these members, in this order.
inline void make_tarball(const fs::path& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("couldn't write " + path.string());
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.link_target.c_str());
        break;
      case Member::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.link_target.c_str());
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::file && !m.content.empty())
      archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A package whose program is a shell script that prints `version`.
inline std::vector<Member> program_members(const std::string& version) {
  return {{"vantrel-desktop", "#!/bin/sh\necho " + version + "\n", 0755},
          {"share", "", 0755, Member::dir},
          {"share/readme.txt", "version " + version + "\n"}};
}

}  // namespace updater_test
