// The OpenGL facts of the machine, asked of the system's OpenGL driver the way a hidden probe
// window asks on Windows: a legacy (compatibility) context made current, the core-profile
// versions 4.6, 4.5, 4.4, 4.3, 4.2, 4.1, 4.0, 3.3, 3.2 tried in that order (the first that can
// be created gives major and minor; it is deleted at once), then GL_VENDOR, GL_RENDERER and
// GL_VERSION read with the legacy context current.
//
// Here the driver is reached through EGL (libEGL.so.1, loaded with dlopen at call time, so the
// program runs on machines without it) on Mesa's surfaceless platform: no window, no display
// server. Every display and context made is released before the call returns; the library stays
// loaded once loaded, as drivers are not made to be unloaded. Any thread,
// one call at a time per thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct OpenglFacts {
  std::string vendor;    // GL_VENDOR
  std::string renderer;  // GL_RENDERER
  std::string version;   // GL_VERSION, whole
  // The first core-profile version a context could be created for; nullopt when none.
  std::optional<int> core_major;
  std::optional<int> core_minor;
};

// Nullopt when EGL or a legacy context cannot be had, or when the driver answers any of the
// three strings with a null pointer.
std::optional<OpenglFacts> QueryOpenglFacts();

}  // namespace platform
