// The program's icon, which the installer window and both boxes carry: icon resource 101 of
// the module start-up gave the UI kit (the installer itself).
#pragma once

#include "platform/ui/icon.h"

namespace mirolan {

inline constexpr int kProgramIconId = 101;

// Null when the kit has no module or the module carries no such icon (the window then shows
// the desktop's default).
ui::HICON ProgramIcon();

}  // namespace mirolan
