// 1 GiB sent to the fake service through the program's upload path
// (send_files: parts streamed from the file), against curl streaming the same
// file to the same server, in the same run; and the program's peak
// resident-memory growth during its upload. Goals: throughput ratio >= 0.9,
// growth < 16 MiB.
//   bench_upload_throughput [MiB]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "send/jobs.h"
#include "proc_reading.h"
#include "send/upload.h"
#include "send_bench_support.h"

namespace {

long status_kib(const std::string& key) { return bench_support::status_kib("self", key); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib * 1024 * 1024;
  char dir[] = "/tmp/vantrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string file = std::string(dir) + "/upload.bin";
  {
    // Real bytes, so that both sides read the disk cache, not holes.
    std::ofstream out(file, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  bench::ChildService service(/*tls=*/false, "");
  auto state = bench::signed_in_state(service.url());

  // Warm the file into the cache for both runs alike.
  bench::timed_command("cat " + file + " > /dev/null");

  auto job = sending::add_job(state, "up", "bench", 0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  long rss_before = status_kib("VmRSS");
  auto start = std::chrono::steady_clock::now();
  auto sent = sending::send_files(state, "phone-1", file, job);
  double program = bench::seconds_since(start);
  long peak = status_kib("VmHWM");
  if (!sent) {
    std::fprintf(stderr, "upload failed: %s\n", sent.error().c_str());
    return 1;
  }

  double curl = bench::timed_command(
      "curl -sS --fail -X POST -T " + file + " -H 'Authorization: Bearer bench-token'" +
      " -H 'Content-Type: application/octet-stream' -H 'X-Filename: upload.bin' -H 'Expect:'" +
      " -o /dev/null '" + service.url() + "/transfers?to=phone-1'");

  const double mb = static_cast<double>(size) / (1024 * 1024);
  std::printf("program: %.0f MiB in %.3f s (%.0f MiB/s), in parts\n", mb, program, mb / program);
  std::printf("curl:    %.0f MiB in %.3f s (%.0f MiB/s), one request\n", mb, curl, mb / curl);
  std::printf("throughput ratio program/curl: %.2f (goal >= 0.9)\n", curl / program);
  std::printf("peak resident-memory growth during the upload: %.1f MiB (goal < 16 MiB)\n",
              (peak - rss_before) / 1024.0);
  std::filesystem::remove_all(dir);
  return 0;
}
