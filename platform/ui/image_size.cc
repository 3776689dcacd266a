#include "platform/ui/image_size.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ui {

std::optional<ImageSize> ReadImageSize(const std::filesystem::path& path) {
  ImageSize size;
  // Reads only as far as the header: the loaders stop once the size is known.
  if (gdk_pixbuf_get_file_info(path.c_str(), &size.width, &size.height) == nullptr) {
    return std::nullopt;
  }
  return size;
}

}  // namespace ui
