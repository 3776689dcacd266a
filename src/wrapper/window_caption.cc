#include "src/wrapper/window_caption.h"

#include "common/utils/text.h"

namespace mirolan {

std::wstring WindowCaption(const GlobalConfig& config) {
  return config.display_name_.empty() ? std::wstring(kDefaultCaption)
                                      : utils::Utf8ToWide(config.display_name_);
}

}  // namespace mirolan
