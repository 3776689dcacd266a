/*
 * Gzip compression of a whole buffer and capped decompression of one member through zlib, each
 * call owning one z_stream from init to end. Both grow a std::string one chunk at a time, point
 * zlib's output at the new tail, then trim the string back to what zlib wrote. A std::bad_alloc
 * during growth is caught and gives no result, and the stream is ended on every path after a
 * successful init.
 */
#include "telvor_sdk/packet/gzip_codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace telvor {
namespace {

// Output is gathered in chunks of this size until a call leaves room in its chunk.
constexpr size_t kChunk = 16384;
// zlib's 15-bit window plus 16, which selects the gzip header and trailer instead of the zlib
// wrapper.
constexpr int kGzipWindowBits = 31;

}  // namespace

std::optional<std::string> GzipCompress(std::string_view bytes) {
  // avail_in is a uInt, so a larger input cannot be passed in one call.
  if (bytes.size() > UINT_MAX) return std::nullopt;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  try {
    std::string result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    do {
      const size_t used = result.size();
      result.resize(used + kChunk);
      z.next_out = reinterpret_cast<Bytef*>(result.data() + used);
      z.avail_out = kChunk;
      rc = deflate(&z, Z_FINISH);
      result.resize(used + kChunk - z.avail_out);
    } while (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0));
    if (rc == Z_STREAM_END) out = std::move(result);
  } catch (const std::bad_alloc&) {
  }
  deflateEnd(&z);
  return out;
}

std::optional<std::string> GzipDecompress(std::string_view bytes, size_t max_output) {
  if (bytes.size() > UINT_MAX) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) return std::nullopt;
  std::optional<std::string> out;
  try {
    std::string result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
      const size_t used = result.size();
      if (used >= max_output + 1) break;  // past the cap: refused below
      // At most max_output + 1 bytes are ever offered, so one byte beyond the cap proves an
      // oversize member: with max_output 10, eleven inflated bytes are refused after the loop.
      const size_t room = std::min(kChunk, max_output + 1 - used);
      result.resize(used + room);
      z.next_out = reinterpret_cast<Bytef*>(result.data() + used);
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      result.resize(used + room - z.avail_out);
      if (rc == Z_STREAM_END) {
        out = std::move(result);
        break;
      }
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        break;
      }
      if (z.avail_out != 0) {  // the input ended before the member did
        out = std::move(result);
        break;
      }
    }
    if (out && out->size() > max_output) out.reset();
  } catch (const std::bad_alloc&) {
    out.reset();
  }
  inflateEnd(&z);
  return out;
}

}  // namespace telvor
