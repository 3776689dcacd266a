// The images of a loaded icon, for the kit's own code that hands them to GTK.
#pragma once

#include <glib.h>

#include "platform/ui/icon.h"

namespace ui {

// The icon's images (GdkPixbuf*) in the order of its group directory; owned by the icon. Null
// for a null icon.
GList* IconPixbufs(HICON icon);

}  // namespace ui
