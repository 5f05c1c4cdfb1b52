// Notification pictures fetched from an https server the client trusts: the
// size limit with and without a Content-Length, https only (redirects too),
// and a file of its own for every picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "fake_service.h"
#include "notify/images.h"

namespace {

namespace fs = std::filesystem;

// Builds `size` bytes whose first four are the start of the PNG signature and the rest filler, so
// the saved length can be checked exactly.
std::string png(std::size_t size) {
  std::string bytes(size, 'p');
  bytes.replace(0, 4, "\x89PNG");
  return bytes;
}

// A 200 carrying the bytes as image/png with a Content-Length; without_length() strips that length
// where a case needs it.
fake::Answer image_answer(std::string body) {
  fake::Answer a = fake::Answer::empty(200);
  a.body = std::move(body);
  a.content_type = "image/png";
  return a;
}

class ImageFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tls_.listening());
    // One folder per process id, emptied first so leftovers from an earlier run cannot change the
    // numbered names.
    root_ = fs::temp_directory_path() / ("vantrel-images-" + std::to_string(getpid()));
    fs::remove_all(root_);
    store_.folder = root_ / "vantrel-notifications";
    // A fixed clock makes the file names predictable: the millisecond value in hex, a dash, the
    // size in bytes, as in "18bcfe56800-5242880.png".
    store_.now_ms = [] { return std::int64_t{0x18bcfe56800}; };
    // Pictures of 5 MiB over TLS take their time on a loaded machine.
    store_.timeout = std::chrono::seconds(120);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::optional<std::string> fetch(const std::string& path) {
    return notify::fetch_notification_image(client_, tls_.url() + path, store_);
  }

  fake::FakeService tls_{fake::FakeService::Options{0, true}};
  fake::FakeService plain_;
  base::HttpClient client_{tls_.certificate_pem()};
  fs::path root_;
  notify::ImageStore store_;
};

TEST_F(ImageFetchTest, SizeLimitHoldsWithAndWithoutContentLength) {
  struct Case {
    const char* name;
    std::size_t size;
    bool announced;
    bool saved;
    const char* file_name = "";
  } cases[] = {
      {"at the limit, announced", notify::IMAGE_SIZE_LIMIT, true, true, "18bcfe56800-5242880.png"},
      {"one more, announced", notify::IMAGE_SIZE_LIMIT + 1, true, false},
      // The same millisecond and size as the first: a name of its own.
      {"at the limit, chunked", notify::IMAGE_SIZE_LIMIT, false, true, "18bcfe56800-5242880-1.png"},
      {"one more, chunked", notify::IMAGE_SIZE_LIMIT + 1, false, false},
  };
  for (const Case& c : cases) {
    fake::Answer a = image_answer(png(c.size));
    // Without a Content-Length the limit has to be checked while the body streams in; one byte
    // over saves nothing either way.
    tls_.set_default("GET", "/img", c.announced ? a : a.without_length());
    auto path = fetch("/img");
    ASSERT_EQ(path.has_value(), c.saved) << c.name;
    if (!c.saved) continue;
    EXPECT_EQ(fs::file_size(*path), c.size) << c.name;
    EXPECT_EQ(fs::path(*path).filename(), c.file_name) << c.name;
    EXPECT_EQ(*base::read_file(*path), png(c.size)) << c.name;
  }
}

TEST_F(ImageFetchTest, OnlyHttpsIsFetchedRedirectsIncluded) {
  plain_.set_default("GET", "/img", image_answer(png(64)));
  tls_.set_default("GET", "/img", image_answer(png(64)));
  tls_.set_default("GET", "/to-http",
                   fake::Answer::empty(302).with_header("Location", plain_.url() + "/img"));
  tls_.set_default("GET", "/to-https",
                   fake::Answer::empty(302).with_header("Location", tls_.url() + "/img"));

  EXPECT_FALSE(notify::fetch_notification_image(client_, plain_.url() + "/img", store_));
  std::string upper = tls_.url() + "/img";
  upper.replace(0, 5, "HTTPS");
  EXPECT_FALSE(notify::fetch_notification_image(client_, upper, store_));
  EXPECT_FALSE(fetch("/to-http"));
  // The plain server saw no request, so neither the direct http URL nor the redirect to it was
  // followed.
  EXPECT_TRUE(plain_.requests().empty());

  EXPECT_TRUE(fetch("/to-https"));
}

TEST_F(ImageFetchTest, NoFileForFailuresOrUnknownContent) {
  tls_.set_default("GET", "/missing", fake::Answer::text(404, "\x89PNG not here"));
  tls_.set_default("GET", "/svg", fake::Answer::text(200, "<svg/>"));
  EXPECT_FALSE(fetch("/missing"));
  EXPECT_FALSE(fetch("/svg"));
  EXPECT_FALSE(fetch("/nothing-there"));
  // The folder may exist, but it holds no file for the 404, the SVG body or the path the fake has
  // no answer for.
  EXPECT_FALSE(fs::exists(store_.folder) && !fs::is_empty(store_.folder));
}

TEST_F(ImageFetchTest, TwoPicturesInOneMillisecondGetTwoFilesInAPrivateFolder) {
  tls_.enqueue("GET", "/img", image_answer(png(100)));
  fake::Answer second = image_answer(png(100));
  // The two bodies differ in one byte, so each file's content shows which answer it came from.
  second.body[50] = 'q';
  tls_.enqueue("GET", "/img", second);
  auto first_path = fetch("/img");
  auto second_path = fetch("/img");
  ASSERT_TRUE(first_path && second_path);
  EXPECT_NE(*first_path, *second_path);
  EXPECT_EQ(*base::read_file(*first_path), png(100));
  EXPECT_EQ(*base::read_file(*second_path), second.body);

  struct stat st {};
  ASSERT_EQ(::stat(store_.folder.c_str(), &st), 0);
  // Only the owner may read, write or enter the folder: mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
