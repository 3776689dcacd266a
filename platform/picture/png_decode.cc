// PNG through libpng. Its errors leave by longjmp, so everything that changes once reading has
// begun lives in one heap object (PngState) whose address never changes.
#include <png.h>

#include <cstring>
#include <memory>

#include "platform/picture/decoders.h"

namespace platform {
namespace {

// What libpng keeps of ancillary chunks: a handful of them, none larger than this.
constexpr png_uint_32 kMaxAncillaryChunks = 128;
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{4} << 20;

struct PngState {
  std::string_view bytes;
  size_t at = 0;
  const std::atomic<bool>* stop = nullptr;
  bool stopped = false;
  char message[256] = {};
  Pixels pixels;
  std::vector<png_bytep> rows;
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::strncpy(state->message, message, sizeof state->message - 1);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Leaves by longjmp once the caller's stop flag is set.
void CheckStop(png_structp png, PngState& state) {
  if (state.stop != nullptr && state.stop->load(std::memory_order_relaxed)) {
    state.stopped = true;
    png_error(png, "stopped");
  }
}

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  CheckStop(png, *state);
  if (count > state->bytes.size() - state->at) png_error(png, "the file ends early");
  std::memcpy(out, state->bytes.data() + state->at, count);
  state->at += count;
}

// libpng calls this after every row it decodes (every pass's row for an interlaced picture).
void OnRow(png_structp png, png_uint_32, int) {
  CheckStop(png, *static_cast<PngState*>(png_get_io_ptr(png)));
}

}  // namespace

DecodedPicture DecodePng(std::string_view bytes, const PictureLimits& limits,
                         const std::atomic<bool>* stop) {
  const auto state = std::make_unique<PngState>();
  state->bytes = bytes;
  state->stop = stop;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), OnError, OnWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    DecodedPicture result;
    result.failure = PictureFailure::kBroken;
    result.detail = "no memory for the decoder";
    return result;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    // A size past the user limits is refused while the header is read; libpng has stored the
    // size it read by then.
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    png_destroy_read_struct(&png, &info, nullptr);
    if (state->stopped) return NotDecoded(PictureFailure::kStopped, width, height);
    if (width > limits.max_width || height > limits.max_height) {
      return NotDecoded(PictureFailure::kTooLarge, width, height);
    }
    DecodedPicture result;
    result.failure = PictureFailure::kBroken;
    result.declared_width = width;
    result.declared_height = height;
    result.detail = state->message;
    return result;
  }
  png_set_user_limits(png, static_cast<png_uint_32>(limits.max_width),
                      static_cast<png_uint_32>(limits.max_height));
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_read_fn(png, state.get(), ReadBytes);
  png_set_read_status_fn(png, OnRow);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color = png_get_color_type(png, info);
  // Every layout becomes 8-bit RGBA: palettes and small grey depths expanded, transparency
  // made alpha, 16 bits cut to 8, grey made colour, an opaque alpha added.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected row layout");

  Pixels& pixels = state->pixels;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  pixels.rgba.resize(size_t{width} * height * 4);
  state->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    state->rows[y] = pixels.rgba.data() + size_t{y} * width * 4;
  }
  // What follows the pixels (png_read_end) is not read: nothing there changes the picture.
  png_read_image(png, state->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);

  DecodedPicture result;
  result.declared_width = pixels.width;
  result.declared_height = pixels.height;
  result.pixels = std::move(pixels);
  return result;
}

}  // namespace platform
