// The two decoders behind DecodeStillPicture; each is handed bytes of its own signature.
#pragma once

#include <string_view>

#include "platform/picture/picture.h"

namespace platform {

DecodedPicture DecodeJpeg(std::string_view bytes, const PictureLimits& limits);
DecodedPicture DecodePng(std::string_view bytes, const PictureLimits& limits);

// The result of a picture refused for its declared size.
DecodedPicture TooLarge(int width, int height);

}  // namespace platform
