/*
 * Does the self-update's HTTP work. form_request_url fills an endpoint's placeholders. check tries
 * the endpoints in order and turns the first valid manifest into an AvailableUpdate, or into none.
 * download_package streams the package into a new private temporary folder while hashing it with
 * BLAKE2b-512, and DownloadedPackage owns that folder and removes it when destroyed. Every request
 * starts from base_request's shared settings: redirects, transport rules, CA file, timeouts and
 * low-speed limits.
 */
#include "updater/exchange.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "updater/install.h"

namespace updater {
namespace {

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string encode_version(std::string_view version) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes, '+' and bytes from 0x7F up become uppercase %XX. For example, "1.0+b" becomes
    // "1.0%2Bb", since '+' is 0x2B.
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The settings every request of the self-update shares.
base::HttpRequest base_request(const Facility& f, const std::string& url, const char* accept) {
  base::HttpRequest r;
  r.url = url;
  r.headers = {{"Accept", accept}, {"User-Agent", f.user_agent}};
  r.follow_redirects = true;
  r.max_redirects = MAX_REDIRECTS;
  // Only https is allowed unless the settings allow insecure transport.
  r.https_only = !f.settings.insecure_transport;
  r.extra_ca_file = f.settings.extra_ca_file;
  r.connect_timeout = f.limits.connect;
  r.low_speed_bytes = f.limits.low_speed_bytes;
  r.low_speed_time = f.limits.low_speed_time;
  return r;
}

// Any 2xx status counts as success.
bool success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string form_request_url(const std::string& endpoint, const std::string& running_version) {
  struct Placeholder {
    std::string_view encoded, braces;
    std::string value;
  };
  // Each placeholder is filled in both its percent-encoded and its brace spelling. For example,
  // "h/{{target}}/%7B%7Barch%7D%7D" gets both filled. Only the running version is percent-encoded.
  // The others go in as they are.
  const Placeholder placeholders[] = {
      {"%7B%7Bcurrent_version%7D%7D", "{{current_version}}", encode_version(running_version)},
      {"%7B%7Btarget%7D%7D", "{{target}}", std::string(TARGET)},
      {"%7B%7Barch%7D%7D", "{{arch}}", std::string(ARCH)},
      {"%7B%7Bbundle_type%7D%7D", "{{bundle_type}}", std::string(BUNDLE_TYPE)},
  };
  std::string url = endpoint;
  for (const auto& p : placeholders) replace_all(url, p.encoded, p.value);
  for (const auto& p : placeholders) replace_all(url, p.braces, p.value);
  return url;
}

base::Result<std::optional<AvailableUpdate>> check(const Facility& f) {
  const std::string running_text = version_text(f.running);
  std::optional<std::string> remembered;
  std::optional<std::pair<UpdateManifest, base::Json>> found;
  base::HttpClient client;

  // A missing head or a bad manifest is remembered and the next endpoint is tried. A non-2xx
  // status moves on without touching what was remembered. A 204 ends the check at once with no
  // update. An unreadable body or non-JSON text ends it with an error. The first valid manifest
  // stops the loop.
  for (const auto& endpoint : f.settings.endpoints) {
    const std::string url = form_request_url(endpoint, running_text);
    if (!is_absolute_url(url)) return base::error("the update address is not a URL: " + url);
    base::HttpRequest request = base_request(f, url, "application/json");
    request.total_timeout = f.limits.manifest_total;
    request.max_body = f.limits.max_manifest;
    std::optional<long> head_status;
    request.on_head = [&](const base::HttpResponse& head) {
      head_status = head.status;
      // Returning false for 204 stops the transfer before any body arrives.
      return head.status != 204;
    };
    base::HttpResult result = client.perform(request);

    if (!head_status) {
      // There was no head at all. The transfer's error text is used, or "no answer" when the
      // transfer reported success anyway.
      remembered = result ? "no answer" : result.error().text;
      continue;
    }
    if (*head_status == 204) return std::optional<AvailableUpdate>();
    if (!success_status(*head_status)) continue;
    if (!result) return base::error("couldn't read the update manifest: " + result.error().text);
    auto json = base::parse_json_strict(result->body);
    if (!json) return base::error("the update manifest is not JSON: " + json.error());
    auto manifest = read_manifest(*json);
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    found.emplace(std::move(*manifest), std::move(*json));
    remembered.reset();
    break;
  }
  // Only the last remembered failure is reported. When every endpoint answered non-2xx, nothing is
  // remembered and the generic error follows.
  if (remembered) return base::error(*remembered);
  if (!found) return base::error("no valid update manifest was fetched");

  const UpdateManifest& manifest = found->first;
  // The platform entry is chosen before the version is compared, so a manifest that lacks this
  // platform is an error even when it is not newer.
  auto entry = choose_entry(manifest, platform_keys());
  if (!entry) return base::error(entry.error());
  if (!counts_as_update(manifest.version, f.running, f.settings.allow_downgrades))
    return std::optional<AvailableUpdate>();
  AvailableUpdate update;
  update.version = version_text(manifest.version);
  update.current_version = running_text;
  update.notes = manifest.notes;
  update.date = manifest.pub_date;
  update.target = std::string(TARGET);
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.raw_manifest = std::move(found->second);
  return std::optional<AvailableUpdate>(std::move(update));
}

// An empty folder means the object was moved from. Removal errors are ignored.
DownloadedPackage::~DownloadedPackage() {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
  // Cleared so that the moved-from object's destructor removes nothing.
  other.folder_.clear();
}

base::Result<DownloadedPackage> download_package(const Facility& f, const std::string& url,
                                                 const std::filesystem::path& downloads) {
  if (auto made = base::create_private_dir(downloads); !made)
    return base::error("couldn't create the download folder: " + made.error());
  std::string pattern = (downloads / (std::string(DOWNLOAD_PREFIX) + "XXXXXX")).string();
  // mkdtemp fills the XXXXXX in place, so `pattern` then holds the folder's real path.
  if (!::mkdtemp(pattern.data()))
    return base::error("couldn't create the download folder: " + base::os_error_text(errno));
  // From here on the folder goes with `package`, whatever happens.
  DownloadedPackage package(pattern, PackageFile{std::filesystem::path(pattern) / "package", {}});

  // O_EXCL together with O_NOFOLLOW means only a new file is written, never an existing file or
  // link.
  const int fd = ::open(package.file().path.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::error("couldn't create the package file: " + base::os_error_text(errno));
  // Closes the descriptor on every return below, including after fsync.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (sodium_init() < 0) return base::error("couldn't start the hash");
  crypto_generichash_state hash;
  // Unkeyed, with the largest output size, which is 64 bytes, matching Blake2b512.
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string write_failure;
  base::HttpRequest request = base_request(f, url, "application/octet-stream");
  request.max_body = f.limits.max_package;
  request.total_timeout = f.limits.package_total;
  long status = 0;
  request.on_head = [&](const base::HttpResponse& head) {
    status = head.status;
    // A non-2xx head stops the transfer. Its status is kept for the message below.
    return success_status(head.status);
  };
  request.on_body = [&](std::string_view chunk) {
    // Each chunk is hashed before it is written. A failed write then ends the download with an
    // error anyway.
    crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()),
                              chunk.size());
    while (!chunk.empty()) {
      // The loop goes on over partial writes and retries EINTR. A zero-byte write counts as
      // failure.
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_failure = "couldn't write the package: " + base::os_error_text(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  base::HttpClient client;
  base::HttpResult result = client.perform(request);
  // A write failure is checked first, so its text wins over whatever the stopped transfer reports.
  if (!write_failure.empty()) return base::error(write_failure);
  // Status 0 means no head arrived, so the transfer's own error below speaks for it.
  if (status != 0 && !success_status(status))
    return base::error("Download request failed with status: " + std::to_string(status));
  if (!result) return base::error("the package download failed: " + result.error().text);
  // The data is flushed to disk before the digest is set and the package is handed back.
  if (::fsync(fd) != 0) return base::error("couldn't write the package: " + base::os_error_text(errno));

  Blake2b512 digest{};
  crypto_generichash_final(&hash, digest.data(), digest.size());
  package.set_blake2b(digest);
  return package;
}

}  // namespace updater
