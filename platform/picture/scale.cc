#include <algorithm>
#include <cstdint>

#include "platform/picture/picture.h"

namespace platform {
namespace {

// The source columns (or rows) [first, end) that result column `i` of `to` covers out of
// `from`: at least one.
struct Span {
  int first;
  int end;
};

Span Covered(int i, int from, int to) {
  const int first = static_cast<int>(int64_t{i} * from / to);
  const int end = static_cast<int>(int64_t{i + 1} * from / to);
  return {first, std::max(end, first + 1)};
}

}  // namespace

Pixels ScalePixels(const Pixels& source, int width, int height) {
  Pixels out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.rgba.assign(size_t(out.width) * out.height * 4, 0);
  if (source.width <= 0 || source.height <= 0 ||
      source.rgba.size() < size_t(source.width) * source.height * 4) {
    return out;
  }
  for (int oy = 0; oy < out.height; ++oy) {
    const Span rows = Covered(oy, source.height, out.height);
    for (int ox = 0; ox < out.width; ++ox) {
      const Span cols = Covered(ox, source.width, out.width);
      // Colours weighted by their alpha, so transparent pixels lend no colour to their
      // neighbours.
      uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
      for (int y = rows.first; y < rows.end; ++y) {
        const uint8_t* p = source.rgba.data() + (size_t(y) * source.width + cols.first) * 4;
        for (int x = cols.first; x < cols.end; ++x, p += 4) {
          r += uint64_t{p[0]} * p[3];
          g += uint64_t{p[1]} * p[3];
          b += uint64_t{p[2]} * p[3];
          a += p[3];
          ++count;
        }
      }
      uint8_t* q = out.rgba.data() + (size_t(oy) * out.width + ox) * 4;
      if (a > 0) {
        q[0] = static_cast<uint8_t>((r + a / 2) / a);
        q[1] = static_cast<uint8_t>((g + a / 2) / a);
        q[2] = static_cast<uint8_t>((b + a / 2) / a);
      }
      q[3] = static_cast<uint8_t>((a + count / 2) / count);
    }
  }
  return out;
}

}  // namespace platform
