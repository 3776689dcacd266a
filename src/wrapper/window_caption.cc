#include "src/wrapper/window_caption.h"

#include <string_view>

#include "common/utils/text.h"

namespace mirolan {

std::wstring ShownDisplayName(const std::string& display_name) {
  // A character takes at most 4 bytes (a byte that starts none becomes one U+FFFD), so the
  // shown characters all come from this prefix; the rest is never converted.
  constexpr size_t kMaxBytes = kMaxShownNameChars * 4;
  std::wstring name = utils::Utf8ToWide(std::string_view(display_name).substr(0, kMaxBytes));
  if (name.size() > kMaxShownNameChars) name.resize(kMaxShownNameChars);
  return name;
}

std::wstring WindowCaption(const GlobalConfig& config) {
  return config.display_name_.empty() ? std::wstring(kDefaultCaption)
                                      : ShownDisplayName(config.display_name_);
}

}  // namespace mirolan
