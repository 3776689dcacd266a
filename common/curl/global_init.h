// libcurl's global state, initialised once per process for every user of the library.
#pragma once

namespace curl {

// The library's global initialisation with all features, once per process; its clean-up is
// registered to run at exit. Call it before any handle is made; calling it again (from any
// thread) is harmless.
void CurlGlobalInit();

}  // namespace curl
