// The caption text of the installer's skinned windows (the name the desktop shows for them):
// the product's display name, or "卓岚岚舟坊" when it has none.
#pragma once

#include <string>

#include "common/env/display_name.h"
#include "src/global_config/global_config.h"

namespace mirolan {

// The caption when the product has no display name: the store's own name.
inline constexpr const wchar_t* kDefaultCaption = kStoreDisplayName;

std::wstring WindowCaption(const GlobalConfig& config);

}  // namespace mirolan
