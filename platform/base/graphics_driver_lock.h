// One lock for the first set-up of the graphics driver. Two parts of the program load and set it
// up: the UI kit when it opens the display (the toolkit asks GLX about visuals) and the OpenGL
// probe (EGL). Both reach the same driver, whose set-up keeps process-wide state of its own that
// it does not guard against a second thread doing the same at once, so each holds this lock while
// it does. Any thread; never held across anything but that set-up.
#pragma once

#include <mutex>

namespace platform {

std::mutex& GraphicsDriverLock();

}  // namespace platform
