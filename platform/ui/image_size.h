// The size a picture file declares, read from its header without decoding its pixels. The kit
// decodes a picture whole, at the size it declares, however small the file: a few hundred
// kilobytes of compressed zeros can declare gigabytes of pixels. Callers that show pictures
// from outside read the size first and refuse what they cannot afford.
//
// No state; any thread (it never touches the display).
#pragma once

#include <filesystem>
#include <optional>

namespace ui {

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The width and height the picture at `path` declares, in any format the kit can show; nullopt
// when the file is missing or no picture the kit can read.
std::optional<ImageSize> ReadImageSize(const std::filesystem::path& path);

}  // namespace ui
