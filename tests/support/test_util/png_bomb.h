// A small PNG file that declares a huge picture: 8-bit grey, every row zeros, so a picture of
// `width` x `height` compresses about a thousandfold (20000 x 20000: some 400 KB on disk, more
// than a gigabyte once a decoder expands it to RGB). Needs zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

inline void WritePngBomb(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  std::string file = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    be32(file, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    file += typed;
    be32(file, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header +=
      std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace
  chunk("IHDR", header);

  // Each row: filter byte 0 and `width` zero samples, streamed through deflate.
  const std::vector<Bytef> row(width + 1, 0);
  std::string compressed;
  std::vector<Bytef> out(1 << 16);
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  auto drain = [&](int flush) {
    int rc = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  chunk("IDAT", compressed);
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

}  // namespace test_support
