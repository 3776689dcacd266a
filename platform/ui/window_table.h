// The kit's own open windows by native window, so that a parent handle and ShowWindow on a
// window of this process reach its Window. Main thread only.
#pragma once

#include "platform/ui/ui.h"

namespace ui {

class Window;

void AddToWindowTable(HWND hwnd, Window* window);
void RemoveFromWindowTable(HWND hwnd);
// The kit window of this process with native window `hwnd`; null for another process's.
Window* WindowFromHWND(HWND hwnd);

}  // namespace ui
