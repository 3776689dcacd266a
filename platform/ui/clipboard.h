// The desktop's clipboard (the X11 CLIPBOARD selection, through GTK) on the display the kit
// opened (ui.h).
//
// Unlike Windows, X11 keeps no copy of clipboard data: this process owns the selection and
// answers paste requests from its main loop until another program takes the clipboard or the
// process ends. When the desktop runs a clipboard manager, the text is also handed to it, so it
// outlives the process.
//
// Threads: main thread only (the thread that opened the display).
#pragma once

#include <string_view>

namespace ui {

// Makes `text` (UTF-8) the clipboard's content, replacing whatever another program offered.
// False when no display is open or the display refused this process the selection.
bool SetClipboardText(std::string_view text);

}  // namespace ui
