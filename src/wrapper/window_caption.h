// The caption text of the installer's skinned windows (the name the desktop shows for them):
// the product's display name, or "卓岚岚舟坊" when it has none; and the display name as every
// caption and text shows it, cut to what a desktop shows.
#pragma once

#include <cstddef>

#include <string>

#include "common/env/display_name.h"
#include "src/global_config/global_config.h"

namespace mirolan {

// The caption when the product has no display name: the store's own name.
inline constexpr const wchar_t* kDefaultCaption = kStoreDisplayName;

// The most characters of the display name a caption or a text shows. The install description
// sets no bound; a name of hundreds of thousands of characters would make the quit box taller
// than any screen, its buttons unreachable, and cost the kit hundreds of megabytes. A desktop
// shows fewer characters of a title, and at this length every text that names the app still
// fits its place in the skin (the quit box keeps its 464x220; 256 characters would grow it).
inline constexpr size_t kMaxShownNameChars = 64;

// The first kMaxShownNameChars characters (code points) of the UTF-8 display name, as wide text.
std::wstring ShownDisplayName(const std::string& display_name);

// ShownDisplayName of the product's display name, or kDefaultCaption when it has none.
std::wstring WindowCaption(const GlobalConfig& config);

}  // namespace mirolan
