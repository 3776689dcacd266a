#include "platform/ui/still_picture.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/file_contents.h"

namespace ui {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

uint8_t At(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// The start-of-scan markers of a JPEG, counted up to the end-of-image marker or the end of the
// bytes, stopping once past `limit`. Segments are skipped by their length; after a scan's header
// its entropy-coded data runs to the next 0xFF that is neither a stuffed 0xFF00 nor a restart
// marker, as the decoder reads it.
int CountJpegScans(std::string_view bytes, int limit) {
  int scans = 0;
  size_t at = 2;  // past SOI
  while (at + 1 < bytes.size() && scans <= limit) {
    if (At(bytes, at) != 0xFF) {
      ++at;  // stray bytes between segments: the decoder skips them too
      continue;
    }
    const uint8_t marker = At(bytes, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xD9) break;                                    // EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (at + 1 >= bytes.size()) break;
    const size_t length = size_t{At(bytes, at)} << 8 | At(bytes, at + 1);
    if (length < 2) break;
    at += length;
    if (marker != 0xDA) continue;  // not SOS
    ++scans;
    while (at + 1 < bytes.size()) {
      if (At(bytes, at) == 0xFF) {
        const uint8_t next = At(bytes, at + 1);
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
      }
      ++at;
    }
  }
  return scans;
}

}  // namespace

PictureKind PictureKindOf(std::string_view bytes) {
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) return PictureKind::kPng;
  if (bytes.size() >= 3 && At(bytes, 0) == 0xFF && At(bytes, 1) == 0xD8 && At(bytes, 2) == 0xFF) {
    return CountJpegScans(bytes, kMaxJpegScans) > kMaxJpegScans ? PictureKind::kManyScanJpeg
                                                                 : PictureKind::kJpeg;
  }
  return PictureKind::kOther;
}

PictureKind ReadPictureKind(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = platform::ReadFileBytes(path);
  return bytes ? PictureKindOf(*bytes) : PictureKind::kOther;
}

}  // namespace ui
