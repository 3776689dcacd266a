// The rules of the window's fetched content without a window: the feedback-settings request
// and the reading of its reply, the carousel folder and which picture a slide shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include "src/wrapper/carousel_download.h"
#include "src/wrapper/feedback_group_loader.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/test_util/gif_bomb.h"
#include "tests/support/test_util/many_scan_jpeg.h"
#include "tests/support/test_util/png_bomb.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using mirolan::CarouselImage;
using mirolan::FeedbackGroupInfo;
using nlohmann::json;

TEST(FeedbackCfgRequest, CompactSortedWithTheErrorCodeAndSceneAsOneTextEach) {
  for (const int code : {0, 2, 101, -1}) {
    const std::string text = mirolan::MakeFeedbackCfgRequest("installer", code);
    const json request = json::parse(text);
    EXPECT_EQ(request.dump(), text) << "compact, keys sorted";
    const std::string id = request["reqHead"]["requestId"];
    EXPECT_EQ(id.size(), 36u);
    json expected = {
        {"condition",
         {{"bid", "qzppcclient"},
          {"listS",
           {{"error_code", {{"repStr", {std::to_string(code)}}}},
            {"scene", {{"repStr", {"installer"}}}}}}}},
        {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", id}}}};
    EXPECT_EQ(request, expected) << code;
  }
  EXPECT_NE(json::parse(mirolan::MakeFeedbackCfgRequest("installer", 0))["reqHead"]["requestId"],
            json::parse(mirolan::MakeFeedbackCfgRequest("installer", 0))["reqHead"]["requestId"]);
}

// A reply whose content holds `content` (a JSON value written as text, or raw text).
std::string Reply(const json& content) {
  const std::string text = content.is_string() ? content.get<std::string>() : content.dump();
  return json{{"queue", {{{"items", {{{"fieldS", {{"content", text}}}}}}}}}}.dump();
}

TEST(FeedbackCfgReply, WhatEachReplyGives) {
  const FeedbackGroupInfo defaults;
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string number;
    std::string link;
  };
  const std::string web = "https://join.example/g?n=700100200";
  const Case cases[] = {
      {"number and link", Reply(json::array({{{"zr_number", 700100200}, {"zr_group_link", web}}})),
       true, "700100200", web},
      {"fractional number", Reply(json::array({{{"zr_number", 12.75}, {"zr_group_link", web}}})),
       true, "12", web},
      {"largest number",
       Reply(json::array({{{"zr_number", 18446744073709551615ull}, {"zr_group_link", web}}})),
       true, "18446744073709551615", web},
      {"no link: the number stays", Reply(json::array({{{"zr_number", 700100200}}})), false,
       "700100200", defaults.link},
      {"link not a string", Reply(json::array({{{"zr_number", 5}, {"zr_group_link", 7}}})), false,
       "5", defaults.link},
      {"not a web link: refused, the number taken",
       Reply(json::array({{{"zr_number", 700100200}, {"zr_group_link", "file:///etc/passwd"}}})),
       true, "700100200", defaults.link},
      {"number as text", Reply(json::array({{{"zr_number", "700"}, {"zr_group_link", web}}})),
       false, defaults.number, defaults.link},
      {"negative number", Reply(json::array({{{"zr_number", -3}, {"zr_group_link", web}}})), false,
       defaults.number, defaults.link},
      {"number too big", Reply(json::array({{{"zr_number", 1e30}, {"zr_group_link", web}}})),
       false, defaults.number, defaults.link},
      {"content not JSON", Reply(json("[{oops")), false, defaults.number, defaults.link},
      {"content an empty array", Reply(json::array()), false, defaults.number, defaults.link},
      {"no queue", R"({"data":1})", false, defaults.number, defaults.link},
      {"not JSON", "<html>", false, defaults.number, defaults.link},
  };
  for (const Case& c : cases) {
    FeedbackGroupInfo group;
    std::string error;
    EXPECT_EQ(mirolan::ReadFeedbackCfgReply(c.body, group, error), c.ok) << c.name;
    EXPECT_EQ(group.number, c.number) << c.name;
    EXPECT_EQ(group.link, c.link) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
  }
}

TEST(FeedbackGroupInfo, StartsWithTheBuiltInGroup) {
  const FeedbackGroupInfo group;
  EXPECT_EQ(group.number.size(), 9u);
  EXPECT_NE(group.link.find(group.number), std::string::npos);
  EXPECT_EQ(group.link.rfind("https://", 0), 0u);
}

TEST(CarouselFolder, AppIdMustBeOnePlainName) {
  const std::filesystem::path resources = "/r/install-resources";
  struct Case {
    std::string app_id;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"", "/r/install-resources/3000_Mirolan"},
      {"com.example.game", "/r/install-resources/3000_com.example.game"},
      {"A-1_b", "/r/install-resources/3000_A-1_b"},
      {"..", std::nullopt},
      {".hidden", std::nullopt},
      {"../../etc", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {"/abs", std::nullopt},
      {"a b", std::nullopt},
      {"a\nb", std::nullopt},
      {"游戏", std::nullopt},
      {std::string(129, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto folder = mirolan::CarouselFolder(resources, 3000, c.app_id);
    ASSERT_EQ(folder.has_value(), c.folder.has_value()) << c.app_id;
    if (folder) {
      EXPECT_EQ(folder->string(), *c.folder);
    }
  }
  EXPECT_TRUE(mirolan::IsPlainName(std::string(128, 'a')));
}

std::vector<CarouselImage> Images(std::initializer_list<int> states) {
  std::vector<CarouselImage> images;
  for (const int state : states) {
    const size_t i = images.size();
    images.push_back({state, "http://x/" + std::to_string(i),
                      L"/tmp/c/carousel_" + std::to_wstring(i) + L".png"});
  }
  return images;
}

TEST(CarouselPicture, DownloadedOnlyWhenEveryPictureArrived) {
  struct Case {
    const char* name;
    std::vector<CarouselImage> images;
    std::vector<std::string> slides;  // slides 0..5
  };
  const Case cases[] = {
      {"none listed", {}, {"img/carousel_0.png", "img/carousel_1.png", "img/carousel_2.png",
                           "img/carousel_3.png", "img/carousel_0.png", "img/carousel_1.png"}},
      {"two, both arrived", Images({1, 1}),
       {"/tmp/c/carousel_0.png", "/tmp/c/carousel_1.png", "img/carousel_2.png",
        "img/carousel_3.png", "/tmp/c/carousel_0.png", "/tmp/c/carousel_1.png"}},
      {"two, the second failed", Images({1, 0}),
       {"img/carousel_0.png", "img/carousel_1.png", "img/carousel_2.png", "img/carousel_3.png",
        "img/carousel_0.png", "img/carousel_1.png"}},
      {"five: only four shown", Images({1, 1, 1, 1, 1}),
       {"/tmp/c/carousel_0.png", "/tmp/c/carousel_1.png", "/tmp/c/carousel_2.png",
        "/tmp/c/carousel_3.png", "/tmp/c/carousel_0.png", "/tmp/c/carousel_1.png"}},
      {"not yet downloaded", Images({0, 0}),
       {"img/carousel_0.png", "img/carousel_1.png", "img/carousel_2.png", "img/carousel_3.png",
        "img/carousel_0.png", "img/carousel_1.png"}},
  };
  for (const Case& c : cases) {
    for (int slide = 0; slide < 6; ++slide) {
      EXPECT_EQ(mirolan::CarouselPicture(c.images, slide), c.slides[static_cast<size_t>(slide)])
          << c.name << " slide " << slide;
    }
  }
}

// Whether the fetched file at `path` is now the slide's picture of ours: a PNG of 485x200.
bool IsSlidePicture(const std::filesystem::path& path) {
  int width = 0, height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  if (format == nullptr) return false;
  char* name = gdk_pixbuf_format_get_name(format);
  const bool png = name != nullptr && std::string(name) == "png";
  g_free(name);
  return png && width == 485 && height == 200;
}

// How large a picture may declare itself: up to eight times the slide's width and height; a
// file that is no picture counts as too large too. What is taken becomes the slide's picture.
TEST(MakeCarouselSlide, UpToEightTimesTheSlidesWidthAndHeight) {
  const test_support::TempDir dir("carousel-fits");
  struct Case {
    const char* what;
    uint32_t width;
    uint32_t height;
    bool fits;
  };
  const Case cases[] = {
      {"the slide's size", 485, 200, true},
      {"eight times", 3880, 1600, true},
      {"one column more", 3881, 1600, false},
      {"one row more", 3880, 1601, false},
      {"tall and narrow", 10, 20000, false},
      {"smaller than the slide", 100, 40, true},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / (std::string(c.what) + ".png");
    test_support::WritePngBomb(path, c.width, c.height);
    EXPECT_EQ(mirolan::MakeCarouselSlide(path), c.fits) << c.what;
    EXPECT_EQ(IsSlidePicture(path), c.fits) << c.what;
  }
  std::ofstream(dir.path() / "text.png") << "no picture at all";
  EXPECT_FALSE(mirolan::MakeCarouselSlide(dir.path() / "text.png"));
  EXPECT_FALSE(mirolan::MakeCarouselSlide(dir.path() / "missing.png"));
}

// A small file declaring 20000x20000 pixels, fetched from a loopback server, counts as failed
// (so the skin's pictures stay) before anything decodes it; a picture of the slide's size
// beside it arrives, as the slide's picture of ours.
TEST(DownloadCarouselImages, APictureFarLargerThanTheSlideCountsAsFailed) {
  const test_support::TempDir dir("carousel-bomb");
  test_support::WritePngBomb(dir.path() / "bomb.png", 20000, 20000);
  test_support::WritePngBomb(dir.path() / "slide.png", 485, 200);
  http_test::HttpTestServer server;
  for (const char* name : {"bomb.png", "slide.png"}) {
    http_test::Resource resource;
    resource.file_path = (dir.path() / name).string();
    server.AddResource(std::string("/") + name, resource);
  }
  ASSERT_TRUE(server.Start());
  std::vector<CarouselImage> images(2);
  images[0].url = server.Url("/slide.png");
  images[1].url = server.Url("/bomb.png");
  const std::atomic<bool> stop{false};
  const std::vector<CarouselImage> done =
      mirolan::DownloadCarouselImages(dir.path() / "pictures", images, stop);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].state, 1);
  EXPECT_EQ(done[1].state, 0);
  EXPECT_TRUE(IsSlidePicture(dir.path() / "pictures" / "carousel_0.png"));
  EXPECT_FALSE(mirolan::AllCarouselImagesReady(done));
  EXPECT_EQ(mirolan::CarouselPicture(done, 0), "img/carousel_0.png");
}

// Only still PNG and JPEG pictures the decoder reads within its bounds become slides, told by
// their bytes whatever their names: a GIF of two frames at the slide's size counts as failed
// (one of 400,000 frames would keep a decoder busy for minutes); so does a JPEG with bogus
// scans behind its one scan, and a progressive JPEG of 20,000 scans whose scans after the
// first hide behind an empty APP5 segment, each scan a pass over the picture.
TEST(MakeCarouselSlide, OnlyStillPngAndJpegWithinTheDecodersBounds) {
  const test_support::TempDir dir("carousel-kinds");
  test_support::WritePngBomb(dir.path() / "still.png", 485, 200);
  test_support::WriteManyFrameGif(dir.path() / "animated.png", 485, 200, 2);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 485, 200);
  ASSERT_NE(pixbuf, nullptr);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  const std::string jpeg = (dir.path() / "photo.png").string();
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, jpeg.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(pixbuf);
  // The same JPEG with 65 more scans before its end marker.
  std::ifstream in(jpeg, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 2u);
  std::string scans;
  for (int i = 0; i < 65; ++i) scans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x00", 11);
  bytes.insert(bytes.size() - 2, scans);
  std::ofstream(dir.path() / "scans.png", std::ios::binary) << bytes;
  test_support::ManyScanJpegOptions hidden;
  hidden.empty_app5_after_first_scan = true;
  std::ofstream(dir.path() / "progressive.png", std::ios::binary)
      << test_support::ManyScanJpeg(3880, 1600, 20000, hidden);

  EXPECT_TRUE(mirolan::MakeCarouselSlide(dir.path() / "still.png"));
  EXPECT_TRUE(mirolan::MakeCarouselSlide(dir.path() / "photo.png"));
  EXPECT_TRUE(IsSlidePicture(dir.path() / "photo.png")) << "the JPEG became our PNG";
  EXPECT_FALSE(mirolan::MakeCarouselSlide(dir.path() / "animated.png"));
  EXPECT_FALSE(mirolan::MakeCarouselSlide(dir.path() / "scans.png"));
  EXPECT_FALSE(mirolan::MakeCarouselSlide(dir.path() / "progressive.png"));
}

}  // namespace
