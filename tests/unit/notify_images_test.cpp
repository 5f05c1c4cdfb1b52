// Notification pictures on disk: the type by content and the pruning of old files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "notify/images.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The extension is chosen from the leading bytes only. Each full signature is paired with one that
// is a byte short, which must give nothing. The WebP case needs a thirteenth byte, a RIFF file of
// another type gives nothing, and "BM" alone is enough for bmp.
TEST(ImageExtension, ByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> ext;
  } cases[] = {
      {std::string("\x89PNG", 4), "png"},
      {std::string("\x89PN", 3), std::nullopt},
      {std::string("\xFF\xD8\xFF", 3), "jpg"},
      {std::string("\xFF\xD8", 2), std::nullopt},
      {"GIF89a", "gif"},
      {"GIF", std::nullopt},
      {"RIFF....WEBPV", "webp"},
      {"RIFF....WEBP", std::nullopt},  // 12 bytes
      {"RIFF....WAVEf", std::nullopt},
      {"BM", "bmp"},
      {"BM anything at all", "bmp"},
      {"B", std::nullopt},
      {"<svg/>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(notify::image_extension(c.bytes), c.ext) << c.bytes;
}

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel test runs apart, and remove_all first
    // clears anything left from an earlier run.
    dir_ = fs::temp_directory_path() / ("vantrel-prune-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes one byte and then sets the modification time, so the file's age comes from the given
  // time, not from when it was written.
  void file(const std::string& name, fs::file_time_type modified) {
    std::ofstream(dir_ / name) << "x";
    fs::last_write_time(dir_ / name, modified);
  }

  fs::path dir_;
};

// The current time is passed in, so ages are exact. A file exactly one day old stays and one half
// a second older goes. A time in the future counts as fresh, and the kept name stays even at
// thirty days.
TEST_F(PruneTest, FilesOlderThanADayGoExceptTheKeptName) {
  const auto now = fs::file_time_type::clock::now();
  file("exactly-a-day.png", now - 86400s);
  file("a-day-and-a-half-second.png", now - 86400s - 500ms);
  file("a-week.jpg", now - 7 * 86400s);
  file("vantrel.png", now - 30 * 86400s);
  file("future.png", now + 3600s);
  file("fresh.gif", now - 10s);

  notify::prune_notification_images(dir_, now);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"exactly-a-day.png", "vantrel.png", "future.png",
                                         "fresh.gif"}));
}

}  // namespace
