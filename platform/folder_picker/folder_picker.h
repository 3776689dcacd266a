// The shell's folder picker: the desktop's own folder chooser (GTK's), owned by a window of the
// UI kit, for picking one existing local folder.
//
// Threads: the main thread, with the kit's display open. The picker runs a nested main loop
// until the user answers, so posted messages and timers of the kit keep flowing meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/ui/ui.h"

namespace platform {

// Shows the picker over `owner` (may be null) with `title` (empty: the desktop's default).
// The chosen folder's native path; nothing when the user cancelled, chose something that is not
// on the local file system, or no display is open.
std::optional<std::filesystem::path> BrowseForFolder(ui::HWND owner, std::wstring_view title);

}  // namespace platform
