/*
 * Encodes tightly packed RGBA pixels as an in-memory PNG in two libpng calls. The first call, with
 * no buffer, only measures the size; the second writes into a string of that size, which is then
 * cut to the written length. Pixels with a non-positive size, or whose byte count is not
 * width*height*4, give nullopt.
 */
#include <png.h>

#include "platform/picture/picture.h"

namespace platform {

std::optional<std::string> EncodePng(const Pixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0 ||
      pixels.rgba.size() != size_t(pixels.width) * pixels.height * 4) {
    return std::nullopt;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pixels.width);
  image.height = static_cast<png_uint_32>(pixels.height);
  image.format = PNG_FORMAT_RGBA;
  // The first call only measures.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string out(size, '\0');
  const bool written = png_image_write_to_memory(&image, out.data(), &size, 0,
                                                 pixels.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  if (!written) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace platform
