// Links planted by someone else at the names a download writes: the data file, the resume file
// and the target. Whatever the run's result, nothing is ever written through such a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "surge/surge.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_util/victim.h"
#include "tests/surge/test_util.h"

namespace {

namespace fs = std::filesystem;

class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  http_test::HttpTestServer server_;
  surge_test::TempDir outside_;
  surge_test::TempDir dir_;
};

TEST_F(PlantedLinkTest, DownloadNeverWritesThroughALinkAtItsFiles) {
  struct Case {
    const char* suffix;  // appended to the target's name: the planted link's name
    size_t size;
    bool points_at_folder;
  };
  const Case cases[] = {
      {".surge", 200000, false}, {".surgeindex", 200000, false}, {"", 0, false},
      {"", 200000, false},       {".surge", 200000, true},       {"", 0, true},
      {".surgeindex", 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string what =
        std::string("t") + std::to_string(n) + c.suffix + " size " + std::to_string(c.size);
    const fs::path room = outside_.path() / std::to_string(n);
    fs::create_directories(room);
    const test_support::Victim victim(room);
    const std::string body = http_test::MakeContent(c.size, static_cast<uint32_t>(n + 1));
    http_test::Resource resource;
    resource.body = body;
    const std::string url_path = "/f" + std::to_string(n);
    server_.AddResource(url_path, resource);
    const std::string target = dir_.File("t" + std::to_string(n) + ".7z");
    fs::create_symlink(c.points_at_folder ? victim.folder() : victim.file(), target + c.suffix);

    surge::Surge downloader;
    surge::Options options = downloader.options();
    options.thread_num = 2;
    downloader.setOptions(options);
    const surge::Result result = surge_test::Download(downloader, server_.Url(url_path), target);

    EXPECT_TRUE(victim.Untouched()) << what << " result " << surge::GetResultString(result);
    if (result == surge::SUCCESSED) {
      EXPECT_FALSE(fs::is_symlink(target)) << what;
      EXPECT_EQ(surge_test::ReadFile(target), body) << what;
    }
    ++n;
  }
}

}  // namespace
