// Which pictures from outside decode, and at what cost: PNG and JPEG only, told by their bytes;
// a declared size past the bound refused before any pixel; a JPEG refused once the decoder has
// begun its 65th scan, however the scans are hidden; a decode the caller stops ends; the result
// scaled and written as our PNG.
#include "platform/picture/picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/base/file_contents.h"
#include "tests/support/test_util/many_scan_jpeg.h"
#include "tests/support/test_util/png_bomb.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using platform::DecodedPicture;
using platform::PictureFailure;
using test_support::ManyScanJpeg;

// The carousel's bounds: eight times the slide's 485x200.
platform::PictureLimits SlideLimits() {
  platform::PictureLimits limits;
  limits.max_width = 3880;
  limits.max_height = 1600;
  limits.target_width = 485;
  limits.target_height = 200;
  return limits;
}

std::string PngBomb(uint32_t width, uint32_t height) {
  const test_support::TempDir dir("picture-png");
  test_support::WritePngBomb(dir.path() / "p.png", width, height);
  return platform::ReadFileBytes(dir.path() / "p.png").value_or("");
}

TEST(DecodeStillPicture, PngAndJpegOnlyToldByTheirBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    PictureFailure failure;
  };
  const Case cases[] = {
      {"PNG", PngBomb(485, 200), PictureFailure::kNone},
      {"JPEG", ManyScanJpeg(485, 200, 2), PictureFailure::kNone},
      {"GIF", "GIF89a\x01\x00\x01\x00", PictureFailure::kUnknownKind},
      {"BMP", "BM\x36\x00\x00\x00", PictureFailure::kUnknownKind},
      {"text", "no picture at all", PictureFailure::kUnknownKind},
      {"empty", "", PictureFailure::kUnknownKind},
      {"PNG signature cut short", std::string("\x89PNG\r\n", 6), PictureFailure::kUnknownKind},
      {"PNG signature alone", std::string("\x89PNG\r\n\x1a\n", 8), PictureFailure::kBroken},
      {"JPEG start alone", std::string("\xFF\xD8\xFF", 3), PictureFailure::kBroken},
      {"PNG cut in its pixels", PngBomb(485, 200).substr(0, 60), PictureFailure::kBroken},
  };
  for (const Case& c : cases) {
    const DecodedPicture decoded = platform::DecodeStillPicture(c.bytes, SlideLimits());
    EXPECT_EQ(decoded.failure, c.failure) << c.what << ": " << decoded.detail;
    EXPECT_EQ(decoded.pixels.has_value(), c.failure == PictureFailure::kNone) << c.what;
  }
}

// The scans are counted by the decoder as it reads them: an empty APP5 segment after the first
// scan (which a parser stopping at a length below 2 would take for the end) hides nothing.
TEST(DecodeStillPicture, JpegOfMoreThan64ScansIsRefusedByTheDecoder) {
  struct Case {
    const char* what;
    std::string bytes;
    PictureFailure failure;
  };
  test_support::ManyScanJpegOptions hidden;
  hidden.empty_app5_after_first_scan = true;
  test_support::ManyScanJpegOptions no_end;
  no_end.end_marker = false;
  const Case cases[] = {
      {"baseline-like, two scans", ManyScanJpeg(64, 64, 2), PictureFailure::kNone},
      {"10 scans", ManyScanJpeg(64, 64, 10), PictureFailure::kNone},
      {"64 scans", ManyScanJpeg(64, 64, 64), PictureFailure::kNone},
      {"64 scans behind an empty APP5", ManyScanJpeg(64, 64, 64, hidden), PictureFailure::kNone},
      {"65 scans", ManyScanJpeg(64, 64, 65), PictureFailure::kTooManyScans},
      {"65 scans, no end marker", ManyScanJpeg(64, 64, 65, no_end), PictureFailure::kTooManyScans},
      {"a hundred thousand scans", ManyScanJpeg(64, 64, 100000), PictureFailure::kTooManyScans},
      {"20,000 scans of 3880x1600 behind an empty APP5", ManyScanJpeg(3880, 1600, 20000, hidden),
       PictureFailure::kTooManyScans},
      {"scans after the end are never read",
       ManyScanJpeg(64, 64, 2) + ManyScanJpeg(64, 64, 100), PictureFailure::kNone},
  };
  for (const Case& c : cases) {
    const DecodedPicture decoded = platform::DecodeStillPicture(c.bytes, SlideLimits());
    EXPECT_EQ(decoded.failure, c.failure) << c.what << ": " << decoded.detail;
  }
}

// Up to the bound in each direction, told from the header before any pixel is decoded.
TEST(DecodeStillPicture, DeclaredSizeBeyondTheBoundIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    int width, height;
    PictureFailure failure;
  };
  const Case cases[] = {
      {"PNG at the bound", PngBomb(3880, 1600), 3880, 1600, PictureFailure::kNone},
      {"PNG one column more", PngBomb(3881, 1600), 3881, 1600, PictureFailure::kTooLarge},
      {"PNG one row more", PngBomb(3880, 1601), 3880, 1601, PictureFailure::kTooLarge},
      {"PNG of 20000x20000", PngBomb(20000, 20000), 20000, 20000, PictureFailure::kTooLarge},
      {"PNG tall and narrow", PngBomb(10, 20000), 10, 20000, PictureFailure::kTooLarge},
      {"JPEG at the bound", ManyScanJpeg(3880, 1600, 2), 3880, 1600, PictureFailure::kNone},
      {"JPEG one column more", ManyScanJpeg(3881, 1600, 2), 3881, 1600, PictureFailure::kTooLarge},
      {"JPEG one row more", ManyScanJpeg(3880, 1601, 2), 3880, 1601, PictureFailure::kTooLarge},
  };
  for (const Case& c : cases) {
    const DecodedPicture decoded = platform::DecodeStillPicture(c.bytes, SlideLimits());
    EXPECT_EQ(decoded.failure, c.failure) << c.what << ": " << decoded.detail;
    EXPECT_EQ(decoded.declared_width, c.width) << c.what;
    EXPECT_EQ(decoded.declared_height, c.height) << c.what;
  }
}

// A JPEG is decoded at the largest fraction that still covers the target; a PNG at full size.
TEST(DecodeStillPicture, JpegDecodesAtTheSmallestSizeCoveringTheTarget) {
  struct Case {
    int width, height, decoded_width, decoded_height;
  };
  const Case cases[] = {
      {3880, 1600, 485, 200}, {3870, 1600, 968, 400}, {970, 400, 485, 200},
      {485, 200, 485, 200},   {100, 50, 100, 50},
  };
  for (const Case& c : cases) {
    const DecodedPicture decoded =
        platform::DecodeStillPicture(ManyScanJpeg(c.width, c.height, 3), SlideLimits());
    ASSERT_TRUE(decoded.pixels) << c.width << "x" << c.height << ": " << decoded.detail;
    EXPECT_EQ(decoded.pixels->width, c.decoded_width) << c.width << "x" << c.height;
    EXPECT_EQ(decoded.pixels->height, c.decoded_height) << c.width << "x" << c.height;
    // A flat mid grey, opaque.
    EXPECT_NEAR(decoded.pixels->rgba[0], 128, 2);
    EXPECT_EQ(decoded.pixels->rgba[3], 255);
  }
}

// The caller's stop ends a decode through the decoders' own hooks, whatever the picture: the
// largest accepted ones of either kind give up at the first look once the flag is set.
TEST(DecodeStillPicture, TheCallersStopEndsTheDecode) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"PNG at the bound", PngBomb(3880, 1600)},
      {"JPEG of 64 scans at the bound", ManyScanJpeg(3880, 1600, 64)},
  };
  for (const Case& c : cases) {
    const std::atomic<bool> go_on{false};
    EXPECT_EQ(platform::DecodeStillPicture(c.bytes, SlideLimits(), &go_on).failure,
              PictureFailure::kNone)
        << c.what;
    const std::atomic<bool> stopped{true};
    const DecodedPicture decoded = platform::DecodeStillPicture(c.bytes, SlideLimits(), &stopped);
    EXPECT_EQ(decoded.failure, PictureFailure::kStopped) << c.what << ": " << decoded.detail;
    EXPECT_FALSE(decoded.pixels) << c.what;
  }
}

TEST(ScalePixels, AveragesByAlphaAndStretches) {
  platform::Pixels source;
  source.width = 2;
  source.height = 1;
  // An opaque red beside a transparent green: the mean is red, half transparent.
  source.rgba = {255, 0, 0, 255, 0, 255, 0, 0};
  platform::Pixels one = platform::ScalePixels(source, 1, 1);
  EXPECT_EQ(one.rgba, (std::vector<uint8_t>{255, 0, 0, 128}));
  // Enlarged: each result pixel takes the one it falls on.
  platform::Pixels wide = platform::ScalePixels(source, 4, 2);
  ASSERT_EQ(wide.rgba.size(), 4u * 2 * 4);
  EXPECT_EQ(wide.rgba[0], 255);
  EXPECT_EQ(wide.rgba[3], 255);
  EXPECT_EQ(wide.rgba[3 * 4 + 3], 0);
  EXPECT_EQ(wide.rgba[(4 + 1) * 4], 255);
}

// What EncodePng writes decodes to the same pixels.
TEST(EncodePng, DecodesToTheSamePixels) {
  platform::Pixels pixels;
  pixels.width = 3;
  pixels.height = 2;
  pixels.rgba = {1, 2, 3, 255, 40, 50, 60, 128, 200, 0, 100, 0,
                 9, 8, 7, 6,   255, 255, 255, 255, 0, 0, 0, 255};
  const std::optional<std::string> png = platform::EncodePng(pixels);
  ASSERT_TRUE(png);
  const DecodedPicture decoded = platform::DecodeStillPicture(*png, SlideLimits());
  ASSERT_TRUE(decoded.pixels) << decoded.detail;
  EXPECT_EQ(decoded.pixels->width, 3);
  EXPECT_EQ(decoded.pixels->height, 2);
  EXPECT_EQ(decoded.pixels->rgba, pixels.rgba);
  EXPECT_FALSE(platform::EncodePng(platform::Pixels{}));
}

}  // namespace
