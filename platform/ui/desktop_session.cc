/*
 * Decides whether this process may start session helpers: a set, non-empty
 * DBUS_SESSION_BUS_ADDRESS or a socket at $XDG_RUNTIME_DIR/bus counts as a session bus, and only
 * when neither is found are both helpers switched off.
 */
#include "platform/ui/desktop_session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace ui {
namespace {

bool SessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat status;
  // A plain file at that path does not count; only a socket does.
  return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

void KeepSessionHelpersOff() {
  if (SessionBusExists()) return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 0);
}

}  // namespace ui
