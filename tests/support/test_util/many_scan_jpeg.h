// A progressive JPEG of as many scans as asked, made in milliseconds whatever its size: libjpeg
// encodes a flat grey picture with a scan script of two scans (the DC coefficients, then all AC
// coefficients, which being zero take a few bytes however large the picture), and the AC scan
// is then repeated, as a hostile encoder may. Each repeat costs a decoder a pass over the whole
// picture. Needs libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses size_t and FILE without including them
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace test_support {

struct ManyScanJpegOptions {
  // An APP5 segment whose length field is 0 ("FF E5 00 00") right after the first scan; the
  // decoder skips it and reads on.
  bool empty_app5_after_first_scan = false;
  // The end-of-image marker after the last scan.
  bool end_marker = true;
};

// `scans` is at least 2.
inline std::string ManyScanJpeg(int width, int height, int scans,
                                const ManyScanJpegOptions& options = {}) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_scan_info script[2] = {};
  script[0].comps_in_scan = 1;  // DC: Ss = Se = 0
  script[1].comps_in_scan = 1;  // AC: coefficients 1 to 63
  script[1].Ss = 1;
  script[1].Se = 63;
  cinfo.scan_info = script;
  cinfo.num_scans = 2;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width), 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  const std::string two_scans(reinterpret_cast<const char*>(out), out_size);
  std::free(out);

  // Where each scan's entropy-coded data ends: at the next 0xFF that is neither a stuffed
  // 0xFF00 nor a restart marker.
  auto scan_end = [&](size_t sos) {
    size_t at = sos + 2 + ((size_t(uint8_t(two_scans[sos + 2])) << 8) | uint8_t(two_scans[sos + 3]));
    while (at + 1 < two_scans.size()) {
      const uint8_t next = uint8_t(two_scans[at + 1]);
      if (uint8_t(two_scans[at]) == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
      ++at;
    }
    return at;
  };
  const size_t first_sos = two_scans.find("\xFF\xDA");
  if (first_sos == std::string::npos) throw std::runtime_error("no scan in the encoder's output");
  const size_t first_end = scan_end(first_sos);
  const size_t second_sos = two_scans.find("\xFF\xDA", first_end);
  if (second_sos == std::string::npos) throw std::runtime_error("no second scan");
  const size_t second_end = scan_end(second_sos);
  const std::string ac_scan = two_scans.substr(second_sos, second_end - second_sos);

  std::string jpeg = two_scans.substr(0, first_end);
  if (options.empty_app5_after_first_scan) jpeg += std::string("\xFF\xE5\x00\x00", 4);
  jpeg += two_scans.substr(first_end, second_end - first_end);  // the AC table, the AC scan
  jpeg.reserve(jpeg.size() + ac_scan.size() * static_cast<size_t>(scans - 2) + 2);
  for (int i = 2; i < scans; ++i) jpeg += ac_scan;
  if (options.end_marker) jpeg += "\xFF\xD9";
  return jpeg;
}

}  // namespace test_support
