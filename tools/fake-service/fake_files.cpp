/*
 * Serves transfer files on GET /transfers/<id>/file, with Range support and scripted faults. Each
 * transfer's File sits in files_ under mutex_; it holds stored or generated content, a size, a
 * queue of one-shot faults and a break_every length. add and add_generated store it through serve,
 * which keeps earlier faults and installs a handler that calls answer. answer takes at most one
 * fault, resolves the range, and returns an Answer whose body_source produces bytes lazily, either
 * from the stored string or from generated_byte.
 */
#include "fake_files.h"

#include <algorithm>
#include <cstdio>

namespace fake {
namespace {

// The N of "bytes=N-"; none without a Range header or when it is malformed.
std::optional<std::uint64_t> range_start(const RecordedRequest& r) {
  // Only the start of the range is read. "bytes=500-999" gives 500, while "bytes=-500" and
  // "bytes=500" give none, because a digit must come before a dash. A very long digit run wraps
  // around without error.
  auto range = r.header("Range");
  if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t i = 6;
  for (; i < range->size() && (*range)[i] >= '0' && (*range)[i] <= '9'; ++i)
    n = n * 10 + static_cast<std::uint64_t>((*range)[i] - '0');
  if (i == 6 || i >= range->size() || (*range)[i] != '-') return std::nullopt;
  return n;
}

}  // namespace

std::string FakeFiles::file_path(std::string_view transfer) {
  // Percent-encodes every byte outside the unreserved set using uppercase hex, so "a b" becomes
  // /transfers/a%20b/file. Routes are keyed by exact string, so requests must use this same
  // spelling.
  static const char* hex = "0123456789ABCDEF";
  std::string path = "/transfers/";
  for (unsigned char c : transfer) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      path += static_cast<char>(c);
    } else {
      path += '%';
      path += hex[c >> 4];
      path += hex[c & 15];
    }
  }
  return path + "/file";
}

// Depends only on the offset, so any range of a generated file can be produced or checked on its
// own. For example, i = 0 gives 7.
char FakeFiles::generated_byte(std::uint64_t i) {
  return static_cast<char>(((i ^ (i >> 8) ^ (i >> 17)) * 31 + 7) & 0xff);
}

void FakeFiles::add(const std::string& transfer, std::string content) {
  File f;
  f.size = content.size();
  f.content = std::make_shared<const std::string>(std::move(content));
  serve(transfer, std::move(f));
}

void FakeFiles::add_generated(const std::string& transfer, std::uint64_t size) {
  File f;
  f.size = size;
  serve(transfer, std::move(f));
}

void FakeFiles::add_fault(const std::string& transfer, FileFault fault) {
  // files_[transfer] creates an empty entry when none exists, so faults can be queued before the
  // file is added. serve later keeps them.
  std::lock_guard<std::mutex> l(mutex_);
  files_[transfer].faults.push_back(fault);
}

void FakeFiles::break_every(const std::string& transfer, std::uint64_t every) {
  std::lock_guard<std::mutex> l(mutex_);
  files_[transfer].break_every = every;
}

void FakeFiles::serve(const std::string& transfer, File file) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    File& slot = files_[transfer];
    file.faults = std::move(slot.faults);
    file.break_every = slot.break_every;
    slot = std::move(file);
  }
  service_.set_handler("GET", file_path(transfer),
                       [this, transfer](const RecordedRequest& r) { return answer(transfer, r); });
}

Answer FakeFiles::answer(const std::string& transfer, const RecordedRequest& r) {
  std::shared_ptr<const std::string> content;
  std::uint64_t size = 0, every = 0;
  std::optional<FileFault> fault;
  {
    // The content pointer is copied under the lock, so the body stays readable after unlocking
    // even if the file is replaced meanwhile.
    std::lock_guard<std::mutex> l(mutex_);
    File& f = files_[transfer];
    content = f.content;
    size = f.size;
    every = f.break_every;
    // Each request consumes at most one fault, in the order the faults were added.
    if (!f.faults.empty()) {
      fault = f.faults.front();
      f.faults.pop_front();
    }
  }
  if (fault && fault->kind == FileFault::Kind::status)
    return Answer::text(fault->status, "fault " + std::to_string(fault->status));

  std::uint64_t from = range_start(r).value_or(0);
  // For example, with size 1000, "bytes=1000-" gives 416, because a 206 starting at size would be
  // empty. Without a Range header, an empty file still answers 200 with no body.
  int status = range_start(r) ? 206 : 200;
  if (fault && fault->kind == FileFault::Kind::ignore_range) {
    from = 0;
    status = 200;
  }
  // Shifts the start by one byte whether or not a range was asked. A 206's Content-Range then
  // reports the shifted start.
  if (fault && fault->kind == FileFault::Kind::wrong_range) from += 1;
  if (from > size || (status == 206 && from == size)) {
    return Answer::text(416, "range not satisfiable")
        .with_header("Content-Range", "bytes */" + std::to_string(size));
  }

  std::uint64_t length = size - from;
  // short_body shrinks body_size and the Content-Range end, so the answer declares the shorter
  // length and completes normally.
  if (fault && fault->kind == FileFault::Kind::short_body) length = std::min(length, fault->bytes);
  Answer a;
  a.status = status;
  a.content_type = "application/octet-stream";
  if (status == 206)
    a.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(from + length - 1) + "/" +
                                              std::to_string(size)});
  a.body_size = length;
  a.body_source = [content, from](std::uint64_t offset, std::size_t max) {
    const std::uint64_t at = from + offset;
    if (content) return content->substr(static_cast<std::size_t>(at), max);
    std::string piece(max, '\0');
    for (std::size_t i = 0; i < max; ++i) piece[i] = generated_byte(at + i);
    return piece;
  };
  // break_after closes the connection right after the given bytes, with no wait.
  if (fault && fault->kind == FileFault::Kind::break_after) a = a.stalled(fault->bytes, std::chrono::milliseconds(0));
  if (fault && fault->kind == FileFault::Kind::stall) a = a.stalled(fault->bytes);
  // Applies only when no fault was taken. For a 100-byte file with every = 40, the first request
  // sends 40 bytes and closes. A resume from 40 sends the next 40. A resume from 80 sends the last
  // 20 whole, since 20 is not more than 40.
  if (!fault && every > 0 && length > every) a = a.stalled(every, std::chrono::milliseconds(0));
  return a;
}

}  // namespace fake
