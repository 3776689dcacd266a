// Icons of the UI kit, loaded from a module's resources as LoadIconW does: an icon resource is
// a group directory (type RT_GROUP_ICON) whose entries name its images by icon id (type
// RT_ICON), one image per size. Here each image is a PNG file; the desktop picks the size it
// needs from all of them (Window::SetIcon hands every image to the window).
//
// An icon lives as long as the process (as a shared icon does): nothing to free, and loading
// the same icon again gives the same handle. Main thread.
#pragma once

#include <cstdint>

#include "platform/resources/resources.h"

namespace ui {

inline constexpr uint16_t RT_ICON = 3;
inline constexpr uint16_t RT_GROUP_ICON = 14;

struct IconImages;
// A loaded icon; null for none.
using HICON = const IconImages*;

// The icon `name` of `module`: its group directory and every image it names. Null when the
// module or the group is missing, the directory is malformed, or none of its images decodes;
// images that are missing or do not decode are left out.
HICON LoadIconW(platform::HMODULE module, const platform::ResourceName& name);

// How many images the icon holds (0 for null).
int IconImageCount(HICON icon);

}  // namespace ui
