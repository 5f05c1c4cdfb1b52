#pragma once
// The transfer routes of the fake service: the device list, POST /transfers
// (items and one-request uploads) and chunked uploads (start, parts) that the
// fake reassembles. Upload bodies are streamed into a SHA-256 hash and
// dropped, so the fake holds no file in memory (only files of at most 1 MiB
// are also kept whole, for tests that look at the bytes).
//
//   GET  /transfers/devices               → 200 {"devices": <set_devices>}
//   POST /transfers (JSON)                → 200 {"id": "t-<n>"}
//   POST /transfers?to=<id> (file body)   → 200 {"id": "t-<n>"}
//   POST /transfers/uploads {mime,name,size,to} → 200 {"upload": "up-<n>", "part_size": ...}
//   PUT  /transfers/uploads/<id>?offset=<n> → 200 when offset is what the fake
//        holds, else 409 {"received": <what it holds>}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace fake {

struct ReceivedFile {
  std::string via;        // "single" or "chunked"
  std::string upload_id;  // chunked only
  std::string to;         // the device id
  std::string name;       // X-Filename percent-decoded, or the start's "name"
  std::string mime;
  std::uint64_t size = 0;      // as announced (Content-Length or "size")
  std::uint64_t received = 0;  // bytes accepted, in order
  std::string sha256;          // hex digest of those bytes; set once complete
  bool complete = false;       // every announced byte arrived
  std::string bytes;           // the bytes, for files of at most 1 MiB
};

class FakeTransfers {
 public:
  // Installs the routes on `service`, which must outlive this object's use.
  explicit FakeTransfers(FakeService& service);
  ~FakeTransfers();
  FakeTransfers(const FakeTransfers&) = delete;
  FakeTransfers& operator=(const FakeTransfers&) = delete;

  // The "devices" array of the device list (an empty array at first).
  void set_devices(nlohmann::json devices);
  // The "part_size" of start answers; none leaves the key out. Default 16 MiB.
  void set_part_size(std::optional<nlohmann::json> part_size);

  // The nth part request (1-based, over all uploads) gets `answer` instead;
  // its body is read and dropped (unless the answer drops the connection).
  void fault_on_part(std::size_t nth, Answer answer);
  // The nth part request: the fake forgets the last part it accepted and
  // answers 409 naming the bytes it still holds.
  void rewind_on_part(std::size_t nth);

  // Whether upload bytes are hashed (the default) or only counted, for
  // benchmarks where the fake must not be the slow side.
  void set_hashing(bool on);

  // Called on the server's thread as each piece of an upload body arrives,
  // with the bytes of that request so far; it may block to hold the upload.
  void watch_bytes(std::function<void(std::uint64_t)> watch);

  // Files, in the order their uploads began (every attempt of a one-request
  // upload is listed, complete or not).
  std::vector<ReceivedFile> files() const;
  // The JSON bodies of POST /transfers items.
  std::vector<nlohmann::json> items() const;
  // Part requests seen so far.
  std::size_t parts_seen() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string sha256_of_file(const std::string& path);

}  // namespace fake
