// The file's kind by its signature: a fast first choice of decoder, which then sets the limits.
#include "platform/picture/decoders.h"

namespace platform {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);

}  // namespace

DecodedPicture NotDecoded(PictureFailure failure, int width, int height) {
  DecodedPicture result;
  result.failure = failure;
  result.declared_width = width;
  result.declared_height = height;
  return result;
}

DecodedPicture DecodeStillPicture(std::string_view bytes, const PictureLimits& limits,
                                  const std::atomic<bool>* stop) {
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) {
    return DecodePng(bytes, limits, stop);
  }
  if (bytes.substr(0, kJpegSignature.size()) == kJpegSignature) {
    return DecodeJpeg(bytes, limits, stop);
  }
  DecodedPicture result;
  result.failure = PictureFailure::kUnknownKind;
  return result;
}

}  // namespace platform
