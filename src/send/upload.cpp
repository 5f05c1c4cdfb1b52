/*
 * Uploads local files to a device, one job each: send_files opens the path once, refuses anything
 * but a regular file, records the size as the job's total, then sends one POST for files up to
 * SINGLE_UPLOAD_MAX bytes or a chunked upload above. The chunked path gets an upload id and part
 * size from the service, then PUTs parts at rising offsets, re-sending a part that got no answer
 * after a growing wait and following a 409's "received" offset to get back in step. Every body
 * streams from the one descriptor through file_body, which also feeds the job's progress.
 */
#include "send/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/task_pool.h"
#include "base/utf8.h"
#include "send/file_names.h"
#include "send/jobs.h"
#include "send/send.h"
#include "send/send_app.h"
#include "send/transfers.h"
#include "service/service_request.h"

namespace sending {
namespace {

constexpr int MAX_RESENDS = 3;   // of a part that got no answer
constexpr int MAX_RESYNCS = 4;   // 409s followed while the counter is at most this
// A zero time-out makes build_api_request set no total limit and apply the stall abort instead, so
// long uploads are not cut off by a clock.
constexpr std::chrono::milliseconds NO_TIMEOUT{0};

std::mutex retry_wait_mutex;
std::function<void(std::chrono::seconds)> retry_wait;

void wait_before_resend(std::chrono::seconds d) {
  std::function<void(std::chrono::seconds)> wait;
  {
    std::lock_guard<std::mutex> lock(retry_wait_mutex);
    wait = retry_wait;
  }
  if (wait)
    wait(d);
  else
    std::this_thread::sleep_for(d);
}

// The file as opened once: every request and part reads this descriptor, so
// a file replaced while it is sent never mixes in another file's bytes.
struct UploadFile {
  std::string path;
  std::string name;  // sanitised
  std::string mime;
  std::uint64_t size = 0;
  int fd = -1;

  UploadFile() = default;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Streams [offset, offset + length) of the file as the body, raising the job
// as pieces go out.
service::RequestEdit file_body(const state::StatePtr& state, std::uint64_t job, const UploadFile& f,
                               std::uint64_t offset, std::uint64_t length,
                               std::vector<base::HttpHeader> headers) {
  // The lambda keeps `f` by reference, so the UploadFile must outlive the request; send_files
  // holds it on its stack for the whole upload. The part's start offset is captured and passed
  // along with each progress position.
  return [state, job, &f, offset, length, headers = std::move(headers)](base::HttpRequest& r) {
    for (const auto& h : headers) r.headers.push_back(h);
    r.body_file = base::HttpRequest::FileRange{f.path, offset, length, f.fd};
    r.on_upload_progress = [state, job, offset](std::uint64_t pos) { set_job_done(state, job, offset, pos); };
  };
}

// The text of a request that ended without an answer.
std::string no_answer_text(const base::HttpError& e) { return service::network_error_message(e); }

base::Status single_upload(const state::StatePtr& state, const std::string& to, const UploadFile& f,
                           std::uint64_t job) {
  // The device id travels in the query and the file name in the X-Filename header, both
  // percent-encoded; there is no JSON body.
  service::ApiRequest request{"POST", "/transfers?to=" + percent_encode_part(to), std::nullopt, NO_TIMEOUT};
  auto outcome = service::exchange_api_request(
      *state, request,
      file_body(state, job, f, 0, f.size,
                {{"Content-Type", f.mime}, {"X-Filename", percent_encode_part(f.name)}}));
  if (!outcome) return base::error(outcome.error());
  if (!outcome->ok()) return base::error(no_answer_text(outcome->error()));
  if (!service::is_success(outcome->value().status))
    return base::error(service::http_error_message(outcome->value()));
  return base::Status::success();
}

// The "received" of a 409 answer when it may become the next offset.
std::optional<std::uint64_t> received_of(const base::HttpResponse& answer, std::uint64_t size) {
  // Only a whole number from 0 to size qualifies: with size 100, {"received": 60} gives 60, while
  // 150, -1 or the string "60" give none.
  auto body = base::parse_json_strict(answer.body);
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find("received");
  if (it == body->end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    return std::nullopt;
  auto received = it->get<std::uint64_t>();
  if (received > size) return std::nullopt;
  return received;
}

base::Status chunked_upload(const state::StatePtr& state, const std::string& to, const UploadFile& f,
                            std::uint64_t job) {
  base::Json start{{"mime", f.mime}, {"name", f.name}, {"size", f.size}, {"to", base::Json::array({to})}};
  service::ApiRequest start_request{
      "POST", "/transfers/uploads", start.dump(-1, ' ', false, base::Json::error_handler_t::replace),
      NO_TIMEOUT};
  auto started = service::call_api(*state, start_request);
  if (!started) return base::error(started.error());
  auto answer = base::parse_json_strict(started->body);
  // The start answer must be an object with a string "upload"; anything else fails with
  // UNREADABLE_ANSWER before any part is sent.
  if (!answer || !answer->is_object() || !answer->contains("upload") || !(*answer)["upload"].is_string())
    return base::error(std::string(service::UNREADABLE_ANSWER));
  const std::string upload = (*answer)["upload"].get<std::string>();
  const std::uint64_t part = part_size_from(*answer);
  const std::string part_path = "/transfers/uploads/" + percent_encode_part(upload) + "?offset=";

  std::uint64_t offset = 0;
  int counter = 0;
  while (offset < f.size) {
    // A 100 MiB file with 32 MiB parts is PUT at offsets 0, 32, 64 and 96 MiB, the last part 4 MiB
    // long.
    const std::uint64_t length = std::min(f.size - offset, part);
    service::ApiRequest request{"PUT", part_path + std::to_string(offset), std::nullopt, NO_TIMEOUT};
    auto outcome = service::exchange_api_request(
        *state, request,
        file_body(state, job, f, offset, length, {{"Content-Type", "application/octet-stream"}}));
    std::string failure;
    // An error before any transport, such as a missing token, also goes through the resend path
    // below.
    if (!outcome) {
      failure = outcome.error();
    } else if (!outcome->ok()) {
      // A file that cannot be read will not get better by sending it again.
      if (outcome->error().kind == base::HttpFailure::body_file)
        return base::error(std::string(service::UNREADABLE_FILE));
      failure = no_answer_text(outcome->error());
    } else {
      const base::HttpResponse& a = outcome->value();
      if (service::is_success(a.status)) {
        // A stored part clears the counter that resends and 409s share, so both limits start from
        // zero for the next part.
        counter = 0;
        offset += length;
        continue;
      }
      if (a.status != 409) return base::error(service::http_error_message(a));
      auto received = received_of(a, f.size);
      // With no other failures in between, 409s at counter 0 to 4 are followed, and a sixth 409 in
      // a row ends the upload.
      if (!received || counter > MAX_RESYNCS) return base::error(OUT_OF_STEP);
      ++counter;
      offset = *received;
      continue;
    }
    // Waits grow 2, 4, 6 seconds as the counter goes 0, 1, 2; when the fourth try of a part also
    // fails, with the counter at 3, its failure text is returned.
    if (counter >= MAX_RESENDS) return base::error(failure);
    wait_before_resend(std::chrono::seconds(2 * counter + 2));
    ++counter;
  }
  return base::Status::success();
}

}  // namespace

std::uint64_t part_size_from(const base::Json& answer) {
  auto it = answer.find("part_size");
  // No "part_size" gives 32 MiB, 500 is raised to 1 MiB, 200 MiB is lowered to 90 MiB, and -5 or a
  // string give the default.
  if (it == answer.end()) return DEFAULT_PART_SIZE;
  std::uint64_t n;
  if (it->is_number_unsigned())
    n = it->get<std::uint64_t>();
  else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  else
    return DEFAULT_PART_SIZE;
  return std::clamp(n, MIN_PART_SIZE, MAX_PART_SIZE);
}

std::string file_name_of(const std::string& path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last == "/" || last == ".." || last == ".") return {};
  return base::scalars_to_utf8(base::utf8_to_scalars(last));
}

base::Status send_files(const state::StatePtr& state, const std::string& to, const std::string& path,
                        std::uint64_t job) {
  UploadFile f;
  // Non-blocking, so that a FIFO is refused instead of waited on.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return base::error(std::string(service::UNREADABLE_FILE));
  if (!S_ISREG(st.st_mode)) return base::error(NOT_A_FILE);
  f.path = path;
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.name = sanitize_file_name(file_name_of(path));
  f.mime = mime_type_for(f.name);
  set_job_total(state, job, f.size);
  // A file of exactly 94,371,840 bytes still goes in one POST; one byte more goes in parts.
  return f.size <= SINGLE_UPLOAD_MAX ? single_upload(state, to, f, job) : chunked_upload(state, to, f, job);
}

void send_files_task(const state::StatePtr& state, const std::string& to,
                     const std::vector<std::string>& paths, bool from_tray) {
  const std::string label = device_label(state, to, true);
  for (const std::string& path : paths) {
    // Each job is added just before its file is sent, so files after a failure never get a job.
    std::uint64_t job = add_job(state, "up", file_name_of(path) + " to " + label, 0);
    auto sent = send_files(state, to, path, job);
    if (!sent) {
      finish_job(state, job, job_failed(sent.error()));
      if (from_tray) show_send_result("Couldn't send it", sent.error(), false);
      return;
    }
    finish_job(state, job, job_succeeded("Sent to " + label));
  }
  if (!from_tray) return;
  // Three files give "Sent 3 files to " followed by the label.
  std::string title = paths.size() == 1
                          ? "Sent to " + label
                          : "Sent " + std::to_string(paths.size()) + " files to " + label;
  show_send_result(title, "", true);
}

std::optional<std::string> convert_picked_path(const std::string& entry) {
  if (entry.empty() || entry.find('\0') != std::string::npos) return std::nullopt;
  // A URL starts with a scheme: a letter, then letters, digits, "+", "-", ".", then ":".
  std::size_t colon = entry.find(':');
  // "/home/a:b" starts with "/" and stays a path, while "notes:1.txt" reads as a URL with scheme
  // "notes" and is refused.
  bool url = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(entry[0]));
  for (std::size_t i = 1; url && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(entry[i]);
    url = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (!url) return entry;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(entry[i])));
  if (scheme != "file") return std::nullopt;
  std::string_view rest = std::string_view(entry).substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // Query and fragment are cut off before decoding, so "%23" still decodes to a "#" in the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A "%" needs two hex digits after it: "/a%20b" gives "/a b", while "/a%2" and "/a%zz" are
    // kept as written.
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // "%00" decodes to a NUL byte, which is refused here just like one in the raw entry.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<std::string> collect_picked_paths(const std::vector<std::string>& entries) {
  std::vector<std::string> paths;
  for (const std::string& e : entries) {
    // The cap counts only accepted paths; refused entries use up none of the 20.
    if (paths.size() == MAX_PICKED_FILES) break;
    if (auto p = convert_picked_path(e)) paths.push_back(std::move(*p));
  }
  return paths;
}

void on_send_files_picked(const state::StatePtr& state, const std::string& to, bool from_tray,
                          platform::PickedFiles picked) {
  if (!picked) return;
  auto paths = collect_picked_paths(*picked);
  if (paths.empty()) return;
  // The paths are moved into the task, which runs on the transfers pool, not the shared pool of
  // the small sends.
  base::TaskPool::transfers().spawn(
      [state, to, from_tray, paths = std::move(paths)] { send_files_task(state, to, paths, from_tray); });
}

void send_files_to(const state::AppHandle& app, const state::StatePtr& state, const std::string& to,
                   bool from_tray) {
  if (!app.platform || !app.platform->file_picker) return;
  std::string title = "Send to " + device_label(state, to, true);
  app.platform->file_picker->pick_files(title, [state, to, from_tray](platform::PickedFiles picked) {
    on_send_files_picked(state, to, from_tray, std::move(picked));
  });
}

void set_upload_retry_wait(std::function<void(std::chrono::seconds)> wait) {
  std::lock_guard<std::mutex> lock(retry_wait_mutex);
  retry_wait = std::move(wait);
}

}  // namespace sending
