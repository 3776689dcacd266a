// The caption text of the installer's skinned windows (the name the desktop shows for them):
// the product's display name, or "卓岚岚舟坊" when it has none.
#pragma once

#include <string>

#include "src/global_config/global_config.h"

namespace mirolan {

inline constexpr wchar_t kDefaultCaption[] = L"卓岚岚舟坊";

std::wstring WindowCaption(const GlobalConfig& config);

}  // namespace mirolan
