// Where the graphics driver keeps its caches on disk. Mesa writes a shader cache as soon as a
// context is made (the OpenGL probe makes several), by default into the user's real home
// (~/.cache/mesa_shader_cache, found through the password database, whatever HOME says).
//
// KeepDriverCachesIn points it at `folder` instead (MESA_SHADER_CACHE_DIR; Mesa adds its
// "mesa_shader_cache" folder there), for this process and the programs it starts, unless the
// user already chose a place (MESA_SHADER_CACHE_DIR) or turned the cache off
// (MESA_SHADER_CACHE_DISABLE). It changes the environment: call it before any thread starts.
#pragma once

#include <filesystem>

namespace platform {

void KeepDriverCachesIn(const std::filesystem::path& folder);

}  // namespace platform
