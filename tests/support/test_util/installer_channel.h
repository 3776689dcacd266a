// Where an installer of this test's user listens for the store's messages: on the machine-wide
// channel when it runs elevated (root), else on the desktop session's, as the installer's own
// receiver chooses (common/ipc). Tests that play the store towards such an installer send there.
#pragma once

#include <unistd.h>

namespace test_support {

inline bool InstallerListensGlobally() { return ::geteuid() == 0; }

// The option of mirolan-ipc that names that channel's namespace.
inline const char* InstallerNamespaceOption() {
  return InstallerListensGlobally() ? "--global" : "--local";
}

}  // namespace test_support
