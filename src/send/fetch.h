#pragma once
// Fetching one announced file into its open temporary file: resumed with
// Range after a break (at most 4 requests, waits of 2, 4 and 6 s), bounded in
// time and size, and synced once whole. The caller's wait runs between the
// attempts, so that a quit can end it; what follows the fetch is the caller's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "config/config.h"
#include "state/app_state.h"

namespace sending {

inline constexpr std::uint64_t RECEIVE_SIZE_LIMIT = 2147483648ull;
inline constexpr std::chrono::seconds DOWNLOAD_TIME_LIMIT{1800};
inline constexpr int DOWNLOAD_ATTEMPTS = 4;
inline constexpr std::chrono::seconds DOWNLOAD_REQUEST_TIMEOUT{1800};

// Test seams; empty members keep the real behaviour.
struct ReceiveOptions {
  std::function<void(std::chrono::seconds)> sleep;                 // waits between attempts
  std::function<std::chrono::steady_clock::time_point()> now;      // the download's clock
  std::function<long(int fd, const char* data, std::size_t size)> write;  // -1 and errno on failure
  std::optional<std::chrono::seconds> stall_time;                  // the low-speed abort
  std::function<base::Status(const std::filesystem::path& folder)> sync_folder;  // after a rename
  std::function<bool(std::function<void()> task)> spawn;           // a download's worker; false: refused
  base::HttpClient* client = nullptr;
};
void set_receive_options(ReceiveOptions options);
ReceiveOptions receive_options();

// What the announcement says of its file.
struct Announced {
  std::string name;
  std::optional<std::uint64_t> size;
  std::string transfer;
};
Announced read_announced(const base::Json& announcement);

// How a download ended.
struct Outcome {
  bool ok = false;
  bool cancelled = false;
  // The service could not be reached (no answer, or 5xx): the download waits
  // for it and starts again.
  bool unreachable = false;
  // Another sign-in replaced the one that owes it: it ended quietly.
  bool other_sign_in = false;
  // Saved before, by this run or an earlier one: it ended quietly.
  bool saved_before = false;
  std::uint64_t received = 0;
  std::string message;
  bool offer_retry = false;
};

// A failure with the message its toast shows, and "Retry" when offer_retry.
Outcome failed(std::string message, bool offer_retry);

// "It couldn't be saved (<the system's error text>)."
std::string saved_failure(int err);

// saved_failure, with "Retry" when the lack of space may pass.
Outcome write_failed(int err);

// Waits between attempts; false when the program quits first.
using RetryWait = std::function<bool(std::chrono::seconds)>;

// One download into the open temporary file.
struct Download {
  state::StatePtr state;
  std::string id;
  std::string path;
  std::optional<std::uint64_t> size;
  std::uint64_t job = 0;
  int fd = -1;
  // The bytes already in the file, from before the service was lost.
  std::uint64_t kept = 0;
  std::shared_ptr<base::CancelToken> token;
  ReceiveOptions opts;

  // Each request goes on from the bytes in the file; `wait` runs between them.
  Outcome run(const RetryWait& wait);

  static Outcome cancelled();

 private:
  std::chrono::steady_clock::time_point now() const;
};

// GET `path` with the bearer header, the download time-out, the low-speed
// abort and, when `offset` is not 0, "Range: bytes=<offset>-".
base::HttpRequest build_download_request(const std::string& path, std::uint64_t offset,
                                         const config::Config& settings);

}  // namespace sending
