/*
 * Adds the transfer routes to a FakeService: the device list, JSON items, one-request file uploads
 * and chunked uploads that a POST starts and PUT parts fill. Every route handler and the streamer
 * reach one State through a weak_ptr, and all of its fields are guarded by its mutex. Bodies
 * stream into sinks that count and hash the bytes; files of at most 1 MiB also keep them. Each
 * accepted part records a copy of the running hash at its end, so a rewind can step back to an
 * earlier part boundary. Tests read the results through files(), items() and parts_seen().
 */
#include "fake_transfers.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace fake {
namespace {

// 1048576 bytes: files no larger than this keep their bytes in ReceivedFile::bytes; larger ones
// keep only their count and hash.
constexpr std::uint64_t KEEP_BYTES_UP_TO = 1024 * 1024;
// The rest of a PUT path is the upload id, e.g. "/transfers/uploads/up-1" gives "up-1".
constexpr std::string_view UPLOADS_PATH = "/transfers/uploads/";

// A running SHA-256 that can be copied, so that an upload can go back to an
// earlier part boundary.
class Hash {
 public:
  Hash() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  Hash(const Hash& other) : ctx_(EVP_MD_CTX_new()) { EVP_MD_CTX_copy_ex(ctx_, other.ctx_); }
  Hash& operator=(const Hash& other) {
    if (this != &other) EVP_MD_CTX_copy_ex(ctx_, other.ctx_);
    return *this;
  }
  ~Hash() { EVP_MD_CTX_free(ctx_); }

  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

  // Finalizes a copy, so the running hash can still take more bytes; two lowercase digits per
  // byte, high nibble first.
  std::string hex() const {
    Hash copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(copy.ctx_, digest, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Only ASCII digits, 1 to 19 of them, so the result cannot overflow 64 bits; "", "+5", "-1" and "
// 5" give nullopt.
std::optional<std::uint64_t> whole_number(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

struct FakeTransfers::State {
  struct Upload {
    std::size_t file;  // index into files
    // Accepted part boundaries with the hash of everything before them.
    std::vector<std::pair<std::uint64_t, Hash>> boundaries;
  };

  std::mutex mutex;
  nlohmann::json devices = nlohmann::json::array();
  // 16777216, sent as part_size when an upload starts; nullopt leaves the field out.
  std::optional<nlohmann::json> part_size = nlohmann::json(16 * 1024 * 1024);
  // Keyed by the 1-based count of PUT parts across all uploads, the same count as `parts`.
  std::map<std::size_t, Answer> part_faults;
  std::map<std::size_t, bool> part_rewinds;
  std::vector<ReceivedFile> files;
  std::vector<nlohmann::json> items;
  std::map<std::string, Upload> uploads;
  // Counts every PUT part, refused ones included.
  std::size_t parts = 0;
  std::map<std::string, std::size_t> next_ids;
  std::function<void(std::uint64_t)> watch;
  bool hashing = true;

  // Copies the callback under the lock and calls it outside, so the callback may call locking
  // FakeTransfers methods without deadlocking on this non-recursive mutex.
  void watch_piece(std::uint64_t so_far) {
    std::function<void(std::uint64_t)> w;
    {
      std::lock_guard<std::mutex> lock(mutex);
      w = watch;
    }
    if (w) w(so_far);
  }

  // "t-1", "t-2", ... and "up-1", "up-2", ...: one count per prefix.
  std::string new_id(const std::string& prefix) { return prefix + std::to_string(++next_ids[prefix]); }
};

namespace {

using State = FakeTransfers::State;

// e.g. {"id": "t-3"}.
Answer transfer_id(const std::string& id) { return Answer::json(200, {{"id", id}}); }

// One-request upload: the whole file in the body.
class SingleSink : public BodySink {
 public:
  SingleSink(std::shared_ptr<State> state, std::size_t file, bool hashing)
      : state_(std::move(state)), file_(file), hashing_(hashing) {}

  void write(std::string_view piece) override {
    if (hashing_) hash_.add(piece);
    received_ += piece.size();
    // Bytes are kept while the running total stays within 1 MiB; finish uses them only when the
    // announced size is that small too.
    if (received_ <= KEEP_BYTES_UP_TO) bytes_.append(piece);
    state_->watch_piece(received_);
  }

  Answer finish(bool complete) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ReceivedFile& f = state_->files[file_];
    f.received = received_;
    // Complete only when the connection held and the count matches the Content-Length size; an
    // incomplete file still uses up a "t-" id.
    f.complete = complete && received_ == f.size;
    if (f.complete) {
      f.sha256 = hash_.hex();
      if (f.size <= KEEP_BYTES_UP_TO) f.bytes = std::move(bytes_);
    }
    return transfer_id(state_->new_id("t-"));
  }

 private:
  std::shared_ptr<State> state_;
  std::size_t file_;
  bool hashing_;
  Hash hash_;
  std::uint64_t received_ = 0;
  std::string bytes_;
};

// One part of a chunked upload, checked against what the fake holds.
class PartSink : public BodySink {
 public:
  PartSink(std::shared_ptr<State> state, std::string upload, std::uint64_t offset, Hash start,
           std::optional<Answer> refusal, bool hashing = true)
      : hashing_(hashing),
        state_(std::move(state)),
        upload_(std::move(upload)),
        offset_(offset),
        hash_(std::move(start)),
        refusal_(std::move(refusal)) {}

  void write(std::string_view piece) override {
    // A refused part is read and discarded; finish then gives the refusal.
    if (refusal_) return;
    if (hashing_) hash_.add(piece);
    received_ += piece.size();
    if (offset_ + received_ <= KEEP_BYTES_UP_TO) bytes_.append(piece);
    state_->watch_piece(received_);
  }

  // Checks again under the lock because another PUT for the same upload may have been accepted
  // while this body streamed. E.g. two parts both sent at offset 0: the first moves received to N,
  // so the second sees N != 0 and gets 409 with received N.
  Answer finish(bool complete) override {
    if (refusal_) return *refusal_;
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->uploads.find(upload_);
    if (it == state_->uploads.end()) return Answer::text(404, "Not Found");
    ReceivedFile& f = state_->files[it->second.file];
    // Another part may have moved the upload on meanwhile.
    if (!complete || f.received != offset_ || offset_ + received_ > f.size)
      return Answer::json(409, {{"received", f.received}});
    f.received += received_;
    if (f.size <= KEEP_BYTES_UP_TO) f.bytes.append(bytes_);
    // The next part at this offset starts hashing from this copy.
    it->second.boundaries.emplace_back(f.received, hash_);
    if (f.received == f.size) {
      f.complete = true;
      f.sha256 = hash_.hex();
    }
    return Answer::empty(204);
  }

 private:
  bool hashing_;
  std::shared_ptr<State> state_;
  std::string upload_;
  std::uint64_t offset_;
  Hash hash_;
  std::optional<Answer> refusal_;
  std::uint64_t received_ = 0;
  std::string bytes_;
};

// Drops the last accepted part; the 409 that says so.
Answer rewind(State& s, State::Upload& upload) {
  // The first boundary, (0, empty hash) from start_upload, is never popped, so rewinding with no
  // accepted part leaves received at 0. E.g. boundaries 0, 8, 16: 16 is popped, received becomes 8
  // and kept bytes are cut to 8.
  ReceivedFile& f = s.files[upload.file];
  if (upload.boundaries.size() > 1) upload.boundaries.pop_back();
  f.received = upload.boundaries.back().first;
  f.complete = false;
  if (f.size <= KEEP_BYTES_UP_TO) f.bytes.resize(f.received);
  return Answer::json(409, {{"received", f.received}});
}

std::unique_ptr<BodySink> part_sink(const std::shared_ptr<State>& state, const RecordedRequest& r) {
  std::string id = r.path.substr(UPLOADS_PATH.size());
  std::lock_guard<std::mutex> lock(state->mutex);
  // Counted before any check, so nth is 1-based and includes refused parts. Checks go: fault,
  // unknown upload, rewind, offset.
  std::size_t nth = ++state->parts;
  auto upload = state->uploads.find(id);
  std::optional<Answer> refusal;
  if (auto fault = state->part_faults.find(nth); fault != state->part_faults.end()) {
    refusal = fault->second;
  } else if (upload == state->uploads.end()) {
    refusal = Answer::text(404, "Not Found");
  } else if (state->part_rewinds.count(nth)) {
    refusal = rewind(*state, upload->second);
  } else {
    const ReceivedFile& f = state->files[upload->second.file];
    // A missing or non-numeric "offset" query gets the same 409 as a wrong one.
    auto offset = whole_number(r.param("offset").value_or(""));
    if (!offset || *offset != f.received) refusal = Answer::json(409, {{"received", f.received}});
  }
  // Offset and hash are unused here because write returns early for a refusal.
  if (refusal) return std::make_unique<PartSink>(state, id, 0, Hash(), std::move(refusal));
  const ReceivedFile& f = state->files[upload->second.file];
  // The last boundary always ends at f.received, since both move together in PartSink::finish and
  // rewind.
  return std::make_unique<PartSink>(state, id, f.received, upload->second.boundaries.back().second,
                                    std::nullopt, state->hashing);
}

// The file is listed before its body arrives, so files() shows it with received 0 during the
// transfer. A missing or non-numeric Content-Length gives size 0.
std::unique_ptr<BodySink> single_sink(const std::shared_ptr<State>& state, const RecordedRequest& r) {
  ReceivedFile f;
  f.via = "single";
  f.to = r.param("to").value_or("");
  f.name = httplib::detail::decode_url(r.header("X-Filename").value_or(""), false);
  f.mime = r.header("Content-Type").value_or("");
  f.size = whole_number(r.header("Content-Length").value_or("")).value_or(0);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->files.push_back(std::move(f));
  return std::make_unique<SingleSink>(state, state->files.size() - 1, state->hashing);
}

// Needs an unsigned size and exactly one string recipient, else 400. E.g. answer {"upload":
// "up-1", "part_size": 16777216}.
Answer start_upload(const std::shared_ptr<State>& state, const RecordedRequest& r) {
  nlohmann::json body = r.json();
  if (!body.is_object() || !body.contains("size") || !body["size"].is_number_unsigned() ||
      !body.contains("to") || !body["to"].is_array() || body["to"].size() != 1 ||
      !body["to"][0].is_string())
    return Answer::json(400, {{"error", "Bad upload request."}});
  ReceivedFile f;
  f.via = "chunked";
  f.to = body["to"][0].get<std::string>();
  f.name = body.value("name", "");
  f.mime = body.value("mime", "");
  f.size = body["size"].get<std::uint64_t>();
  std::lock_guard<std::mutex> lock(state->mutex);
  f.upload_id = state->new_id("up-");
  nlohmann::json answer = {{"upload", f.upload_id}};
  if (state->part_size) answer["part_size"] = *state->part_size;
  state->files.push_back(f);
  State::Upload upload{state->files.size() - 1, {}};
  upload.boundaries.emplace_back(0, Hash());
  state->uploads.emplace(f.upload_id, std::move(upload));
  return Answer::json(200, answer);
}

}  // namespace

FakeTransfers::FakeTransfers(FakeService& service) : state_(std::make_shared<State>()) {
  // Once this object is gone, the handlers left on the service answer 404 and the streamer keeps
  // bodies as usual.
  std::weak_ptr<State> weak = state_;
  service.set_handler("GET", "/transfers/devices", [weak](const RecordedRequest&) {
    auto s = weak.lock();
    if (!s) return Answer::text(404, "Not Found");
    std::lock_guard<std::mutex> lock(s->mutex);
    return Answer::json(200, {{"devices", s->devices}});
  });
  service.set_handler("POST", "/transfers", [weak](const RecordedRequest& r) {
    auto s = weak.lock();
    if (!s) return Answer::text(404, "Not Found");
    std::lock_guard<std::mutex> lock(s->mutex);
    s->items.push_back(r.json());
    return transfer_id(s->new_id("t-"));
  });
  service.set_handler("POST", "/transfers/uploads", [weak](const RecordedRequest& r) {
    auto s = weak.lock();
    return s ? start_upload(s, r) : Answer::text(404, "Not Found");
  });
  service.set_streamer([weak](const RecordedRequest& r) -> std::unique_ptr<BodySink> {
    auto s = weak.lock();
    if (!s) return nullptr;
    // POST /transfers with a "to" query is a file upload; without it the body is kept and the
    // handler above records it as an item.
    if (r.method == "POST" && r.path == "/transfers" && r.param("to")) return single_sink(s, r);
    if (r.method == "PUT" && r.path.size() > UPLOADS_PATH.size() &&
        r.path.compare(0, UPLOADS_PATH.size(), UPLOADS_PATH) == 0)
      return part_sink(s, r);
    return nullptr;
  });
}

// Sinks still receiving hold their own shared_ptr, so State outlives this object until they
// finish.
FakeTransfers::~FakeTransfers() = default;

void FakeTransfers::set_devices(nlohmann::json devices) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices = std::move(devices);
}

// Read when a sink is made; sinks already running keep their setting.
void FakeTransfers::set_hashing(bool on) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hashing = on;
}

void FakeTransfers::watch_bytes(std::function<void(std::uint64_t)> watch) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->watch = std::move(watch);
}

// Reads in 1 MiB blocks; gives an empty string when the file cannot be opened or a read fails.
std::string sha256_of_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  Hash hash;
  std::vector<char> buffer(1 << 20);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) hash.add(std::string_view(buffer.data(), n));
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? std::string() : hash.hex();
}

// Takes any JSON, so a test can advertise a value that is not a number.
void FakeTransfers::set_part_size(std::optional<nlohmann::json> part_size) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->part_size = std::move(part_size);
}

// The nth PUT part gets this answer instead of being checked, and its bytes are discarded; a later
// call for the same nth replaces it.
void FakeTransfers::fault_on_part(std::size_t nth, Answer answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->part_faults[nth] = std::move(answer);
}

// The nth PUT part drops the upload's last accepted part and is answered 409 with the new count.
void FakeTransfers::rewind_on_part(std::size_t nth) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->part_rewinds[nth] = true;
}

// Returns a copy taken under the lock.
std::vector<ReceivedFile> FakeTransfers::files() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->files;
}

std::vector<nlohmann::json> FakeTransfers::items() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->items;
}

std::size_t FakeTransfers::parts_seen() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->parts;
}

}  // namespace fake
