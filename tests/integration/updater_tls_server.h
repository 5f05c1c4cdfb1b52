/*
 * A loopback HTTP or HTTPS server that tests drive by path: each path gets a handler that answers
 * at once, stalls, trickles, streams filler or redirects, and every GET is recorded with its
 * headers. One mutex guards the routes, the record and the stop flag. The condition variable on
 * that mutex lets stalled or trickling responses end as soon as the destructor sets the stop flag.
 * With a TestCa from make_test_ca it serves HTTPS with the CA-signed certificate, and clients
 * verify it with the CA file.
 */
#pragma once
// A loopback HTTP(S) server for the self-update tests: a test CA and a server
// certificate for 127.0.0.1 made with openssl at test time, routes answered by
// handlers, and recorded requests. Its stalls end when the server stops.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

// Paths written by make_test_ca; cert_file and key_file go to the server, and ca_file goes to the
// clients that must trust it.
struct TestCa {
  fs::path ca_file;    // the CA's certificate (PEM)
  fs::path cert_file;  // the server's certificate, signed by the CA
  fs::path key_file;
};

// Makes a CA and a certificate for 127.0.0.1 and localhost in `dir`.
inline TestCa make_test_ca(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string script =
      "set -e; cd '" + d + "'; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantrel Test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj '/CN=127.0.0.1'; "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
      "extendedKeyUsage=serverAuth\\n' > server.ext; "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile server.ext; ) >/dev/null 2>&1";
  // The leading "( " pairs with the ") >/dev/null 2>&1" at the script's end, so all openssl output
  // is discarded; set -e turns any failing step into a nonzero status, and that status becomes an
  // exception here.
  if (std::system(("( " + script).c_str()) != 0) throw std::runtime_error("openssl failed");
  // These names match the files the script writes (ca.pem, server.pem, server.key).
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

// One recorded request, kept in arrival order by the server.
struct Seen {
  std::string path;
  std::map<std::string, std::string> headers;  // first value of each, name in lower case
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // https with the CA's certificate, or plain http without one.
  explicit LoopbackServer(const TestCa* ca = nullptr) {
    if (ca) {
      server_ = std::make_unique<httplib::SSLServer>(ca->cert_file.c_str(), ca->key_file.c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
      scheme_ = "http";
    }
    // One catch-all GET handler: it records the request, then dispatches on the exact path.
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        // The lock covers only recording and the route lookup; the handler is copied out and run
        // after the lock is released, because the stall and trickle providers take mutex_
        // themselves.
        std::lock_guard<std::mutex> lock(mutex_);
        Seen seen{req.path, {}};
        for (const auto& [name, value] : req.headers) {
          std::string lower;
          // The cast to unsigned char keeps tolower defined for bytes above 127.
          for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // emplace keeps the value already stored, so a repeated header keeps its first value.
          seen.headers.emplace(lower, value);
        }
        seen_.push_back(std::move(seen));
        auto it = routes_.find(req.path);
        if (it != routes_.end()) handler = it->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    });
    // Binds an ephemeral port on loopback only; a result of zero or less means the bind failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server cannot listen");
    // Serves on its own thread; the spin below returns only once the server is running, so callers
    // can connect right after construction.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // stopping_ is set under the lock before the notify, so a provider waiting on stop_cv_ sees it;
  // those providers return false and end their connections, and only then can stop() and join()
  // finish.
  ~LoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  void route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later route for the same path replaces the earlier one.
    routes_[path] = std::move(handler);
  }

  void answer(const std::string& path, int status, std::string body,
              std::string type = "application/octet-stream") {
    // Each request to this path gets the same status and body; an empty body sets only the status.
    route(path, [status, body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, type.c_str());
    });
  }

  // Announces `body` whole, sends `sent` bytes of it and then sends nothing
  // more until the server stops.
  void stall(const std::string& path, std::string body, std::size_t sent) {
    // The shared_ptr keeps the body alive for every copy of the handler and of its content
    // provider.
    auto shared = std::make_shared<std::string>(std::move(body));
    route(path, [this, shared, sent](const httplib::Request&, httplib::Response& res) {
      // The full size is announced, so the client expects bytes that never arrive.
      res.set_content_provider(shared->size(), "application/octet-stream",
                               [this, shared, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Example: with a 1000-byte body and sent = 100, the first call
                                 // at offset 0 writes 100 bytes; the next call, at offset 100,
                                 // waits until stopping_ and returns false.
                                 if (offset < sent) return sink.write(shared->data() + offset, sent - offset);
                                 std::unique_lock<std::mutex> lock(mutex_);
                                 stop_cv_.wait(lock, [this] { return stopping_; });
                                 return false;
                               });
    });
  }

  // Sends `body` in pieces of `piece` bytes, `every` apart: a slow server
  // that never stalls.
  void trickle(const std::string& path, std::string body, std::size_t piece,
               std::chrono::milliseconds every) {
    auto shared = std::make_shared<std::string>(std::move(body));
    route(path, [this, shared, piece, every](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(shared->size(), "application/octet-stream",
                               [this, shared, piece, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::unique_lock<std::mutex> lock(mutex_);
                                 // wait_for with a predicate returns true only when stopping_ is
                                 // set; otherwise it times out after `every` and one piece is
                                 // sent.
                                 if (stop_cv_.wait_for(lock, every, [this] { return stopping_; })) return false;
                                 lock.unlock();
                                 // The last piece is short: a 10-byte body with piece = 4 goes out
                                 // as 4, 4 and 2 bytes.
                                 const auto n = std::min(piece, shared->size() - offset);
                                 return sink.write(shared->data() + offset, n);
                               });
    });
  }

  // Streams `size` bytes of filler without holding them.
  void endless(const std::string& path, std::uint64_t size) {
    route(path, [size](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/octet-stream",
                               [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // One static 64 KiB block of 'x' is shared by every call, so no
                                 // body of `size` bytes is ever held.
                                 static const std::string block(64 * 1024, 'x');
                                 // Example: size = 100000 gives 65536 bytes, then 34464.
                                 const auto n = std::min<std::uint64_t>(block.size(), size - offset);
                                 return sink.write(block.data(), static_cast<std::size_t>(n));
                               });
    });
  }

  void redirect(const std::string& path, std::string to) {
    route(path, [to = std::move(to)](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(to);
    });
  }

  std::vector<Seen> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return seen_;
  }

  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    // Counts only exact path matches, across every request made so far.
    for (const auto& s : requests()) n += s.path == path;
    return n;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  // Guards stopping_, routes_ and seen_; it is mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
};

}  // namespace updater_test
