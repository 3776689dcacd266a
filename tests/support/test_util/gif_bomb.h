// A GIF whose cost lies in its frames, not its size: a logical screen of `width` x `height` and
// `frames` frames of one pixel each (a graphic control block, an image block and a 3-bit LZW
// stream of clear, pixel 0, end). 400,000 frames make some 9 MB that a decoder works through
// for minutes, though the header declares nothing out of the ordinary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

inline void WriteManyFrameGif(const std::filesystem::path& path, uint16_t width, uint16_t height,
                              uint32_t frames) {
  auto le16 = [](std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  std::string file = "GIF89a";
  le16(file, width);
  le16(file, height);
  // A global colour table of two entries (black, white), background 0, no aspect ratio.
  file += std::string("\x80\x00\x00", 3) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  std::string frame;
  frame += std::string("\x21\xF9\x04\x00\x01\x00\x00\x00", 8);  // delay 1/100 s, no transparency
  frame += '\x2C';
  le16(frame, 0);
  le16(frame, 0);
  le16(frame, 1);
  le16(frame, 1);
  frame += '\x00';                                   // no local colour table
  frame += std::string("\x02\x02\x44\x01\x00", 5);  // code size 2; codes 4, 0, 5 in 3 bits each
  file.reserve(file.size() + frame.size() * frames + 1);
  for (uint32_t i = 0; i < frames; ++i) file += frame;
  file += '\x3B';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

}  // namespace test_support
