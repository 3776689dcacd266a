// Which pictures from outside count as still pictures of bounded cost: PNG, and JPEG of at most
// 64 scans, told by their bytes, never by their names.
#include "platform/ui/still_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ui::PictureKind;

// A JPEG of `scans` scans, each a header and a few bytes of entropy-coded data that holds a
// stuffed 0xFF00 and a restart marker (neither ends the data), then `tail`.
std::string JpegOfScans(int scans, const std::string& tail = "\xFF\xD9") {
  std::string bytes("\xFF\xD8", 2);
  bytes += std::string("\xFF\xE0\x00\x04\x00\x00", 6);  // an APP0 segment
  bytes += std::string("\xFF\xC2\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00", 13);  // SOF2
  for (int i = 0; i < scans; ++i) {
    bytes += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    bytes += std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
  }
  return bytes + tail;
}

TEST(PictureKindOf, PngAndJpegOfFewScansOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    PictureKind kind;
  };
  const Case cases[] = {
      {"PNG signature", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), PictureKind::kPng},
      {"baseline JPEG", JpegOfScans(1), PictureKind::kJpeg},
      {"progressive JPEG", JpegOfScans(10), PictureKind::kJpeg},
      {"64 scans", JpegOfScans(ui::kMaxJpegScans), PictureKind::kJpeg},
      {"65 scans", JpegOfScans(ui::kMaxJpegScans + 1), PictureKind::kManyScanJpeg},
      {"a hundred thousand scans", JpegOfScans(100000), PictureKind::kManyScanJpeg},
      {"no end marker", JpegOfScans(ui::kMaxJpegScans + 1, ""), PictureKind::kManyScanJpeg},
      {"scans after the end are never read", JpegOfScans(2, "\xFF\xD9" + JpegOfScans(100)),
       PictureKind::kJpeg},
      {"GIF", "GIF89a\x01\x00\x01\x00", PictureKind::kOther},
      {"BMP", "BM\x36\x00\x00\x00", PictureKind::kOther},
      {"text", "no picture at all", PictureKind::kOther},
      {"empty", "", PictureKind::kOther},
      {"PNG signature cut short", std::string("\x89PNG\r\n", 6), PictureKind::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::PictureKindOf(c.bytes), c.kind) << c.what;
}

TEST(ReadPictureKind, MissingFileIsNoPicture) {
  EXPECT_EQ(ui::ReadPictureKind("/nonexistent/carousel_0.png"), PictureKind::kOther);
}

}  // namespace
