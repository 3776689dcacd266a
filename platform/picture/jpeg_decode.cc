// JPEG through libjpeg-turbo. The decoder reports back through callbacks that leave by longjmp,
// so everything that changes once decoding has begun lives in one heap object (JpegState) whose
// address never changes: nothing the jump skips needs a destructor, and nothing read after it
// sits in a register.
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // before jpeglib.h, which uses size_t and FILE without including them
#include <memory>

#include <jpeglib.h>

#include "platform/picture/decoders.h"

namespace platform {
namespace {

struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  int max_scans = 0;
  const std::atomic<bool>* stop = nullptr;
  bool too_many_scans = false;
  bool stopped = false;
  char message[JMSG_LENGTH_MAX] = {};
  Pixels pixels;
};

JpegState* StateOf(j_common_ptr cinfo) { return static_cast<JpegState*>(cinfo->client_data); }

[[noreturn]] void OnError(j_common_ptr cinfo) {
  JpegState* state = StateOf(cinfo);
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// Warnings (a damaged scan, data cut short) and traces are not printed: the picture is judged
// by whether it decodes.
void OnMessage(j_common_ptr, int) {}

// The decoder calls this between the scans it reads and every few rows, and counts the scans
// itself: once it has begun one past the bound, or the caller has set its stop flag, it stops
// here.
void OnProgress(j_common_ptr cinfo) {
  JpegState* state = StateOf(cinfo);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > state->max_scans) {
    state->too_many_scans = true;
    std::longjmp(state->jump, 1);
  }
  if (state->stop != nullptr && state->stop->load(std::memory_order_relaxed)) {
    state->stopped = true;
    std::longjmp(state->jump, 1);
  }
}

// The largest of 1/2, 1/4, 1/8 that keeps the result at least the target size; 1 when none does.
unsigned ScaleDenominator(JDIMENSION width, JDIMENSION height, const PictureLimits& limits) {
  if (limits.target_width <= 0 || limits.target_height <= 0) return 1;
  unsigned chosen = 1;
  for (const unsigned d : {2u, 4u, 8u}) {
    if ((width + d - 1) / d >= static_cast<JDIMENSION>(limits.target_width) &&
        (height + d - 1) / d >= static_cast<JDIMENSION>(limits.target_height)) {
      chosen = d;
    }
  }
  return chosen;
}

// CMYK as libjpeg gives it to RGBA, in place. Files with Adobe's marker (nearly every CMYK
// JPEG) store the inks inverted.
void CmykToRgba(std::vector<uint8_t>& data, bool inverted) {
  for (size_t i = 0; i + 3 < data.size(); i += 4) {
    unsigned c = data[i], m = data[i + 1], y = data[i + 2], k = data[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    data[i] = static_cast<uint8_t>(c * k / 255);
    data[i + 1] = static_cast<uint8_t>(m * k / 255);
    data[i + 2] = static_cast<uint8_t>(y * k / 255);
    data[i + 3] = 255;
  }
}

}  // namespace

DecodedPicture DecodeJpeg(std::string_view bytes, const PictureLimits& limits,
                          const std::atomic<bool>* stop) {
  const auto state = std::make_unique<JpegState>();
  jpeg_decompress_struct* const cinfo = &state->cinfo;
  cinfo->err = jpeg_std_error(&state->error);
  state->error.error_exit = OnError;
  state->error.emit_message = OnMessage;
  cinfo->client_data = state.get();
  state->max_scans = limits.max_jpeg_scans;
  state->stop = stop;

  if (setjmp(state->jump) != 0) {
    DecodedPicture result;
    result.declared_width = static_cast<int>(cinfo->image_width);
    result.declared_height = static_cast<int>(cinfo->image_height);
    jpeg_destroy_decompress(cinfo);
    if (state->stopped) {
      result.failure = PictureFailure::kStopped;
    } else if (state->too_many_scans) {
      result.failure = PictureFailure::kTooManyScans;
    } else {
      result.failure = PictureFailure::kBroken;
      result.detail = state->message;
    }
    return result;
  }
  jpeg_create_decompress(cinfo);  // keeps err and client_data
  state->progress.progress_monitor = OnProgress;
  cinfo->progress = &state->progress;
  cinfo->mem->max_memory_to_use = static_cast<long>(limits.max_jpeg_memory);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(cinfo, TRUE);
  const JDIMENSION width = cinfo->image_width;
  const JDIMENSION height = cinfo->image_height;
  if (width > static_cast<JDIMENSION>(limits.max_width) ||
      height > static_cast<JDIMENSION>(limits.max_height)) {
    jpeg_destroy_decompress(cinfo);
    return NotDecoded(PictureFailure::kTooLarge, static_cast<int>(width),
                      static_cast<int>(height));
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = ScaleDenominator(width, height, limits);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  // A picture of several scans is read whole here, every scan watched by OnProgress.
  jpeg_start_decompress(cinfo);
  Pixels& pixels = state->pixels;
  pixels.width = static_cast<int>(cinfo->output_width);
  pixels.height = static_cast<int>(cinfo->output_height);
  pixels.rgba.resize(size_t{cinfo->output_width} * cinfo->output_height * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = pixels.rgba.data() + size_t{cinfo->output_scanline} * cinfo->output_width * 4;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  if (cmyk) CmykToRgba(pixels.rgba, cinfo->saw_Adobe_marker);
  // Reads on to the end marker: a second scan behind a one-scan picture is refused here.
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);

  DecodedPicture result;
  result.declared_width = static_cast<int>(width);
  result.declared_height = static_cast<int>(height);
  result.pixels = std::move(pixels);
  return result;
}

}  // namespace platform
