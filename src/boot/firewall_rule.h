// The installer's own firewall rule ("Mirolan Installer" -> the installer's file), added at
// start-up and taken away at shut-down.
//
// A refused instance shares the rule name with the installer that runs, so it must not take
// that installer's rule away: shut-down removes the rule only when it points at this very
// program and this process was not refused; a refused instance that had repointed the rule puts
// it back to the program it pointed at before. Main thread only.
#pragma once

#include <filesystem>

namespace mirolan {

// Remembers what the rule pointed at, then adds or refreshes it for `own_program`.
void AllowInstallerThroughFirewall(const std::filesystem::path& own_program);

// Shut-down's part (see above). `refused`: this process was refused as a second instance. False
// when this process's rule is still there afterwards (the registry store did not take the
// removal); the next run takes it over and removes it.
bool RemoveInstallerFirewallRule(const std::filesystem::path& own_program, bool refused);

}  // namespace mirolan
