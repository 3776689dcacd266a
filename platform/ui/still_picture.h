// Which kind of picture a file from outside holds, as far as the cost of showing it goes.
//
// The kit decodes a picture whole, on the UI thread, the first time it draws it. For a PNG, and
// for a JPEG of a few scans, that work follows from the size the header declares (image_size.h).
// For other formats it does not: a GIF of 400,000 one-pixel frames keeps the decoder busy for
// minutes, and so does a JPEG of a million tiny progressive scans, each a pass over the whole
// picture. Callers that show pictures from outside accept only kPng and kJpeg.
//
// No state; any thread (it never touches the display).
#pragma once

#include <filesystem>
#include <string_view>

namespace ui {

enum class PictureKind {
  kPng,           // the PNG signature
  kJpeg,          // a JPEG of at most kMaxJpegScans scans
  kManyScanJpeg,  // a JPEG of more scans
  kOther,         // anything else, a missing file included
};

// A baseline JPEG has one scan per colour component, a progressive one about ten; the bound
// leaves room for any encoder's progression while keeping the decoder's passes few.
inline constexpr int kMaxJpegScans = 64;

// The kind of the bytes of a whole file; by content, never by name.
PictureKind PictureKindOf(std::string_view bytes);

// The kind of the file at `path` (read whole).
PictureKind ReadPictureKind(const std::filesystem::path& path);

}  // namespace ui
