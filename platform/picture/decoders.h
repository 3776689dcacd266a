// The two decoders behind DecodeStillPicture; each is handed bytes of its own signature.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/picture/picture.h"

namespace platform {

DecodedPicture DecodeJpeg(std::string_view bytes, const PictureLimits& limits,
                          const std::atomic<bool>* stop);
DecodedPicture DecodePng(std::string_view bytes, const PictureLimits& limits,
                         const std::atomic<bool>* stop);

// The result of a picture refused (its declared size) or given up (the caller's stop) with
// `failure`, no pixels.
DecodedPicture NotDecoded(PictureFailure failure, int width, int height);

}  // namespace platform
