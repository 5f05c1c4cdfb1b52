// The download queue on disk: its reader against damaged files, and the file
// it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "send/download_queue.h"

namespace {

namespace fs = std::filesystem;
using base::Json;

Json file_announcement(const Json& id, const std::string& transfer = "t") {
  return {{"event", "send"}, {"id", id}, {"kind", "file"}, {"transfer", transfer},
          {"file", {{"name", "a.txt"}, {"size", 3}}}};
}

std::vector<std::string> ids_of(const std::vector<Json>& list) {
  std::vector<std::string> out;
  for (const Json& a : list) out.push_back(a["id"].is_string() ? a["id"].get<std::string>() : a["id"].dump());
  return out;
}

TEST(DownloadQueueReader, KeepsEveryFileAnnouncementItCanAndSaysWhenSomethingWasLeft) {
  const std::string one = file_announcement("one").dump();
  const std::string two = file_announcement("two").dump();
  const std::string num = file_announcement(42).dump();
  struct Case {
    std::string text;
    std::vector<std::string> kept;
    bool complete;
  };
  const std::vector<Case> cases = {
      {R"({"downloads":[]})", {}, true},
      {"{\"downloads\":[" + one + "," + num + "]}", {"one", "42"}, true},
      // Not JSON, cut short, or another shape: nothing to take.
      {"", {}, false},
      {"{\"downloads\":[" + one, {}, false},
      {"\xEF\xBB\xBF{\"downloads\":[]}", {}, false},
      {"[" + one + "]", {}, false},
      {R"({"downloads":{"one":1}})", {}, false},
      {R"({"downloads":null})", {}, false},
      {"null", {}, false},
      // Elements of the wrong type or without what a download needs are
      // left out; the others stay, in order.
      {"{\"downloads\":[1,\"x\",null,[]," + one + ",{}," + two + "]}", {"one", "two"}, false},
      {"{\"downloads\":[" + one + R"(,{"id":"t","kind":"text","text":"hi"},{"id":"","kind":"file"},{"id":true,"kind":"file"},{"kind":"file"},)" + two + "]}",
       {"one", "two"}, false},
      // An id twice: the first is taken.
      {"{\"downloads\":[" + one + "," + file_announcement("one", "other").dump() + "]}", {"one"}, false},
  };
  for (const Case& c : cases) {
    sending::ParsedQueue parsed = sending::parse_download_queue(c.text);
    EXPECT_EQ(ids_of(parsed.announcements), c.kept) << c.text;
    EXPECT_EQ(parsed.complete, c.complete) << c.text;
  }
  auto kept = sending::parse_download_queue("{\"downloads\":[" + one + "]}").announcements;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], file_announcement("one"));
}

TEST(DownloadQueueReader, TextItWritesReadsBackTheSame) {
  std::vector<Json> list = {file_announcement("a"), file_announcement(7),
                            file_announcement("\xC3\xA9t\xC3\xA9 \"quoted\"")};
  auto parsed = sending::parse_download_queue(sending::download_queue_text(list));
  EXPECT_TRUE(parsed.complete);
  EXPECT_EQ(parsed.announcements, list);
}

class DownloadQueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-queue-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    sending::reset_download_queue();
  }
  void TearDown() override {
    sending::reset_download_queue();
    fs::remove_all(dir_);
  }

  fs::path path() const { return dir_ / "vantrel" / "downloads.json"; }
  fs::path bad() const { return dir_ / "vantrel" / "downloads.json.bad"; }

  void write(const std::string& text) {
    fs::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << text;
  }

  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::vector<std::string> on_disk() const {
    return ids_of(sending::parse_download_queue(read(path())).announcements);
  }

  fs::path dir_;
};

TEST_F(DownloadQueueFile, QueuedAndUnqueuedDownloadsReachTheDiskPrivately) {
  ASSERT_TRUE(sending::queue_download("a", file_announcement("a")));
  ASSERT_TRUE(sending::queue_download("b", file_announcement("b")));
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"a", "b"}));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same id again takes the place of the first, at the end.
  ASSERT_TRUE(sending::queue_download("a", file_announcement("a", "t2")));
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(sending::unqueue_download("b"));
  ASSERT_TRUE(sending::unqueue_download("never"));
  EXPECT_EQ(on_disk(), std::vector<std::string>{"a"});
  EXPECT_EQ(read(path()), sending::download_queue_text({file_announcement("a", "t2")}));
}

TEST_F(DownloadQueueFile, DamagedFileIsKeptAsideAndWhatCanBeTakenIsWrittenBack) {
  const std::string damaged = "{\"downloads\":[7," + file_announcement("keep").dump() + ",{\"kind\":\"file\"}]}";
  write(damaged);
  EXPECT_EQ(ids_of(sending::load_download_queue()), std::vector<std::string>{"keep"});
  EXPECT_EQ(read(bad()), damaged);
  EXPECT_EQ(on_disk(), std::vector<std::string>{"keep"});

  // What was loaded stays with later changes.
  ASSERT_TRUE(sending::queue_download("new", file_announcement("new")));
  EXPECT_EQ(on_disk(), (std::vector<std::string>{"keep", "new"}));
}

TEST_F(DownloadQueueFile, UnreadableFilesLeaveAnEmptyQueueAndNoCrash) {
  for (const std::string& text : {std::string("not json"), std::string("\0\0\0", 3),
                                 std::string("{\"downloads\":[") + std::string(100000, '['),
                                 std::string("{\"downloads\":\"\xFF\xFE\"}")}) {
    sending::reset_download_queue();
    fs::remove(bad());
    write(text);
    EXPECT_TRUE(sending::load_download_queue().empty());
    EXPECT_EQ(read(bad()), text);
    EXPECT_TRUE(on_disk().empty());
    EXPECT_TRUE(sending::parse_download_queue(read(path())).complete);
  }
  // A folder where the file should be is moved aside too, and the queue works.
  sending::reset_download_queue();
  fs::remove(path());
  fs::remove_all(bad());
  fs::create_directories(path());
  EXPECT_TRUE(sending::load_download_queue().empty());
  EXPECT_TRUE(fs::is_directory(bad()));
  ASSERT_TRUE(sending::queue_download("a", file_announcement("a")));
  EXPECT_EQ(on_disk(), std::vector<std::string>{"a"});
}

TEST_F(DownloadQueueFile, NoFileIsAnEmptyQueueAndNothingIsWritten) {
  EXPECT_TRUE(sending::load_download_queue().empty());
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_FALSE(fs::exists(bad()));
}

}  // namespace
