// The carousel's worst pictures: an arithmetic-coded progressive JPEG of noise at the largest
// accepted size (3880x1600, every scan a pass over the whole picture) and a PNG bomb of that
// size. BM_Decode: one whole decode. BM_StopLatency: a decode stopped a while in (50 ms for the
// JPEG, 5 ms for the faster PNG), timed from the stop to the decoder's return (what the window's
// end waits for).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>  // before jpeglib.h
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/base/file_contents.h"
#include "platform/picture/picture.h"
#include "tests/support/test_util/png_bomb.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3880;
constexpr int kHeight = 1600;

platform::PictureLimits SlideLimits() {
  platform::PictureLimits limits;
  limits.max_width = kWidth;
  limits.max_height = kHeight;
  limits.target_width = 485;
  limits.target_height = 200;
  return limits;
}

// Noise, so that no coefficient is zero; arithmetic coding and the standard progression.
std::string ArithmeticJpeg() {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.arith_code = TRUE;
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::mt19937 random(7);
  std::vector<JSAMPLE> row(size_t{kWidth} * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (JSAMPLE& sample : row) sample = static_cast<JSAMPLE>(random());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return bytes;
}

std::string PngBomb() {
  const test_support::TempDir dir("bench-picture");
  test_support::WritePngBomb(dir.path() / "p.png", kWidth, kHeight);
  return platform::ReadFileBytes(dir.path() / "p.png").value_or("");
}

const std::string& Picture(int kind) {
  static const std::string jpeg = ArithmeticJpeg();
  static const std::string png = PngBomb();
  return kind == 0 ? jpeg : png;
}

void BM_Decode(benchmark::State& state) {
  const std::string& bytes = Picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const platform::DecodedPicture decoded = platform::DecodeStillPicture(bytes, SlideLimits());
    if (decoded.failure != platform::PictureFailure::kNone) state.SkipWithError("not decoded");
  }
  state.SetLabel(state.range(0) == 0 ? "arithmetic progressive JPEG" : "PNG bomb");
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopLatency(benchmark::State& state) {
  const std::string& bytes = Picture(static_cast<int>(state.range(0)));
  int64_t finished_first = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    Clock::time_point stopped_at;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
      stopped_at = Clock::now();
      stop = true;
    });
    const platform::DecodedPicture decoded =
        platform::DecodeStillPicture(bytes, SlideLimits(), &stop);
    const Clock::time_point returned = Clock::now();
    stopper.join();
    // A decode that ended before the stop came (a late stopper thread) has no latency.
    if (decoded.failure != platform::PictureFailure::kStopped) {
      ++finished_first;
      state.SetIterationTime(0);
      continue;
    }
    state.SetIterationTime(std::chrono::duration<double>(returned - stopped_at).count());
  }
  state.counters["finished_first"] = static_cast<double>(finished_first);
  state.SetLabel(state.range(0) == 0 ? "arithmetic progressive JPEG" : "PNG bomb");
}
BENCHMARK(BM_StopLatency)
    ->Args({0, 50})
    ->Args({1, 5})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
