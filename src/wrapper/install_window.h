// The skinned installer window: the front end of install modes 0 and 1.
//
// STAND-IN until the installer window lands: there is no window. Exec logs one line and
// returns at once without running the engine, so a run in these modes starts up and shuts down
// cleanly and exits with the error code as it stands (0).
// Main thread.
#pragma once

#include "src/wrapper/install_wrapper.h"

namespace mirolan {

class InstallWindow final : public InstallWrapper {
 public:
  explicit InstallWindow(GlobalConfig& config) : InstallWrapper(config) {}
  ~InstallWindow() override;

  int Exec() override;
  void OnNotify(const NotifyMessage& message) override;
};

}  // namespace mirolan
