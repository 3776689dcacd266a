// Stand-in for the installer window (see install_window.h).
#include "common/log/logger.h"
#include "src/wrapper/install_window.h"

namespace mirolan {

InstallWindow::~InstallWindow() { StopControl(); }

int InstallWindow::Exec() {
  Logger::Instance().Log("install window stand-in: no window yet, nothing installed");
  return 0;
}

void InstallWindow::OnNotify(const NotifyMessage&) {}

}  // namespace mirolan
