// Still pictures from outside (PNG, JPEG) decoded within bounds the decoders enforce, and the
// small picture of our own made from them.
//
// A few hundred kilobytes can make a decoder work far beyond what their size suggests: a PNG
// can declare gigabytes of pixels, a progressive JPEG can hold tens of thousands of scans, each
// a pass over the whole picture. The bounds are checked by the decoders as they go, not by a
// parser of our own that would have to read the bytes exactly as they do: libjpeg's progress
// monitor stops the decoder once it has begun a scan past the bound, libpng refuses a declared
// size past its user limits and bounds what it keeps of ancillary chunks, and both refuse a
// declared size past the caller's bound before any pixel is decoded.
//
// No state; any thread. The work is bounded but not small: a few seconds for the largest
// accepted picture in the slowest coding (2.4 s measured for an arithmetic-coded 3880x1600 JPEG),
// so it belongs on a worker thread, never on a window's. The caller may stop it: both decoders
// look at the stop flag through their own hooks (libjpeg's progress monitor every few rows and
// between scans; libpng's row callback after every row, and its reads of the file) and give up
// within a few milliseconds of it being set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Straight (not premultiplied) 8-bit RGBA, rows of width * 4 bytes, top row first.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct PictureLimits {
  // The largest width and height a picture may declare.
  int max_width = 0;
  int max_height = 0;
  // A baseline JPEG has one scan per colour component, a progressive one about ten; the bound
  // leaves room for any encoder's progression while keeping the decoder's passes few.
  int max_jpeg_scans = 64;
  // The JPEG decoder's working memory for a picture's coefficients (progressive and
  // multi-scan pictures keep all of them).
  size_t max_jpeg_memory = size_t{256} << 20;
  // The size the caller scales the result to: a JPEG is decoded at 1/2, 1/4 or 1/8 of its size
  // when the result stays at least this large. 0: full size.
  int target_width = 0;
  int target_height = 0;
};

enum class PictureFailure {
  kNone,
  kUnknownKind,   // neither the PNG nor the JPEG signature (GIF, BMP, text, nothing)
  kTooLarge,      // declares more than the limits' width or height
  kTooManyScans,  // a JPEG of more than max_jpeg_scans scans
  kBroken,        // the decoder gave up: damaged, cut short, unsupported, over its memory
  kStopped,       // the caller's stop flag ended the decode
};

struct DecodedPicture {
  std::optional<Pixels> pixels;  // set exactly when failure is kNone
  PictureFailure failure = PictureFailure::kNone;
  // What the header declared, once it was read (0 before).
  int declared_width = 0;
  int declared_height = 0;
  // The decoder's own words for kBroken.
  std::string detail;
};

// Decodes `bytes` as the PNG or JPEG their signature says, within `limits`. Only the first
// picture of a file counts; what follows its end is not read. Once `*stop` (when given) is set,
// the decode ends with kStopped.
DecodedPicture DecodeStillPicture(std::string_view bytes, const PictureLimits& limits,
                                  const std::atomic<bool>* stop = nullptr);

// `source` stretched to width x height (both at least 1): each result pixel is the
// alpha-weighted mean of the source pixels it covers, or the nearest one when enlarging.
Pixels ScalePixels(const Pixels& source, int width, int height);

// The PNG file of `pixels`; nullopt when it cannot be written (no pixels).
std::optional<std::string> EncodePng(const Pixels& pixels);

}  // namespace platform
