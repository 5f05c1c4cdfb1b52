// Receiving a 1 GiB file from the fake service through the program's download
// path, against curl fetching the same file from the same server in the same
// run: the throughput ratio (goal >= 0.9) and the peak resident-memory growth
// of the download (goal < 16 MiB). Then a download broken three times, every
// 100 MiB, must still arrive byte-identical.
//   bench_receive_download [MiB]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_files.h"
#include "fake_service.h"
#include "notify/notify.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_folders.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_opener.h"
#include "send/receive.h"
#include "proc_reading.h"
#include "send/send.h"
#include "store/program_store.h"

namespace fs = std::filesystem;

namespace {

long peak_rss_kib() { return bench_support::status_kib("self", "VmHWM"); }

// Starts a new peak from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool identical(const fs::path& file, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string buf(1 << 20, '\0');
  std::uint64_t at = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto got = static_cast<std::uint64_t>(in.gcount());
    for (std::uint64_t i = 0; i < got; ++i)
      if (buf[i] != fake::FakeFiles::generated_byte(at + i)) return false;
    at += got;
  }
  return at == size;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib * 1024 * 1024;
  char tmpl[] = "/tmp/vantrel-bench-receive-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path downloads = dir / "Downloads";

  store::point_owed_store_at(dir / "state");
  fake::FakeService service;
  fake::FakeFiles files(service);
  files.add_generated("big", size);

  auto platform = std::make_shared<platform::Platform>();
  auto folders = std::make_shared<platform::FakeFolders>();
  folders->set_downloads(downloads);
  platform->folders = folders;
  auto notices = std::make_shared<platform::FakeNotifications>();
  notify::init_notify(notices, std::make_shared<platform::FakeClipboard>(),
                      std::make_shared<platform::FakeOpener>());
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "bench";
  auto state = std::make_shared<state::AppState>(settings);
  state::AppHandle app;
  app.platform = platform;
  sending::init_send(app, state);

  base::Json announcement = {{"id", "b1"},        {"kind", "file"}, {"transfer", "big"},
                             {"from", {{"name", "Bench"}}}, {"age", 0}};
  announcement["file"] = {{"name", "big.bin"}, {"size", size}};
  sending::ReceivedItem item;
  item.id = "b1";
  item.kind = "file";
  item.from = "Bench";

  // The program's download path.
  reset_peak();
  const long rss_before = peak_rss_kib();
  auto t0 = std::chrono::steady_clock::now();
  sending::receive_file_task(item, announcement, state);
  const double ours = seconds_since(t0);
  const long rss_growth = peak_rss_kib() - rss_before;
  const bool ours_ok = identical(downloads / "big.bin", size);
  fs::remove(downloads / "big.bin");

  // curl from the same server. The program flushes the file to disk before it
  // gives it its name; curl's file is flushed too, so both do the same work.
  const std::string out = (dir / "curl.bin").string();
  const std::string url = service.url() + fake::FakeFiles::file_path("big");
  t0 = std::chrono::steady_clock::now();
  const std::string command =
      "curl -sS -f -o '" + out + "' -H 'Authorization: Bearer bench' '" + url + "' && sync '" + out + "'";
  const int curl_rc = std::system(command.c_str());
  const double theirs = seconds_since(t0);
  const bool curl_ok = curl_rc == 0 && identical(out, size);
  fs::remove(out);

  const double mib_s_ours = mib / ours, mib_s_curl = mib / theirs;
  std::printf("download %llu MiB: program %.1f MiB/s, curl then sync %.1f MiB/s, ratio %.2f (goal >= 0.9)\n",
              static_cast<unsigned long long>(mib), mib_s_ours, mib_s_curl, mib_s_ours / mib_s_curl);
  std::printf("peak resident memory growth during the download: %.1f MiB (goal < 16 MiB)\n",
              rss_growth / 1024.0);
  std::printf("byte-identical: program %s, curl %s\n", ours_ok ? "yes" : "NO", curl_ok ? "yes" : "NO");

  // Broken every 100 MiB: three breaks fit the four requests of one download.
  sending::ReceiveOptions quick;
  quick.sleep = [](std::chrono::seconds) {};
  sending::set_receive_options(quick);
  const std::uint64_t every = 100ull * 1024 * 1024;
  for (int i = 0; i < 3 && every * (i + 1) < size; ++i)
    files.add_fault("big", fake::FileFault::break_after(every));
  item.id = "b2";
  announcement["id"] = "b2";
  sending::receive_file_task(item, announcement, state);
  const bool broken_ok = identical(downloads / "big.bin", size);
  std::printf("broken every 100 MiB (%zu requests): byte-identical %s\n",
              service.requests_to(fake::FakeFiles::file_path("big")).size() - 2,
              broken_ok ? "yes" : "NO");
  fs::remove_all(dir);
  return ours_ok && curl_ok && broken_ok ? 0 : 1;
}
