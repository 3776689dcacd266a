// Where the graphics driver keeps its caches on disk. Mesa writes a shader cache as soon as a
// context is made (the OpenGL probe makes several), by default into the user's real home
// (~/.cache/mesa_shader_cache, found through the password database, whatever HOME says, or
// under XDG_CACHE_HOME); NVIDIA's driver writes one of its own (~/.nv/GLCache). A probe that
// only reads the driver's strings has no use for them.
//
// KeepDriverCachesOff turns both off for this process's own use of the driver
// (MESA_SHADER_CACHE_DISABLE, __GL_SHADER_DISK_CACHE), so the probe writes nothing anywhere.
// The programs this process starts get those variables as it was given them
// (platform/base/own_environment.h). It changes the environment: call it before any thread
// starts.
#pragma once

namespace platform {

void KeepDriverCachesOff();

}  // namespace platform
