// 200 small texts in a row over TLS to the fake service through send_text,
// against curl sending the same 200 requests over one kept connection, in the
// same run. Goal: at most 1.2 times curl's time.
//   bench_send_texts [count]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "send/send.h"
#include "send_bench_support.h"

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  char dir[] = "/tmp/vantrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string ca = std::string(dir) + "/fake-ca.pem";
  bench::ChildService service(/*tls=*/true, ca);
  setenv("SSL_CERT_FILE", ca.c_str(), 1);  // the program trusts the fake as OpenSSL programs do
  auto state = bench::signed_in_state(service.url());

  const std::string text = "a small text to send";
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto sent = sending::send_text(state, "phone-1", text);
    if (!sent) {
      std::fprintf(stderr, "send %d failed: %s\n", i, sent.error().c_str());
      return 1;
    }
  }
  double program = bench::seconds_since(start);

  std::string urls;
  for (int i = 0; i < count; ++i) urls += " " + service.url() + "/transfers";
  std::string body = "{\"kind\":\"text\",\"text\":\"" + text + "\",\"to\":[\"phone-1\"]}";
  double curl = bench::timed_command(
      "curl -sS --fail --cacert " + ca + " -H 'Authorization: Bearer bench-token'" +
      " -H 'Content-Type: application/json' -d '" + body + "' -o /dev/null" + urls + " > /dev/null");

  std::printf("program: %d texts in %.3f s (%.2f ms each)\n", count, program, 1000 * program / count);
  std::printf("curl:    %d texts in %.3f s (%.2f ms each), one kept connection\n", count, curl,
              1000 * curl / count);
  std::printf("ratio program/curl: %.2f (goal <= 1.2)\n", program / curl);
  std::string cleanup = std::string("rm -rf ") + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
