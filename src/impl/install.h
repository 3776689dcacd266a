// The install engine: the whole installation flow, from the component-info request to the
// removal of the downloaded data, reporting to the front end through IInstallNotify.
//
// STAND-IN until the install engine lands: InstallMain does no work. It sends "start", then
// either "complete" and returns 0, or, when MIROLAN_ENGINE_STANDIN_CODE holds a non-zero
// number, fails through the base's failure path with that code (recorded as the exit code,
// "error" notice) and returns it. MIROLAN_ENGINE_STANDIN_STAY_MS=N makes it take N milliseconds
// first, so tests can look at a running installer. Cancel, Pause and Resume do nothing.
//
// Ownership and threads as in install_impl.h: the front end owns the engine and calls
// InstallMain once on the engine thread; Cancel, Pause and Resume may come from any thread.
#pragma once

#include <memory>

#include "src/impl/install_impl.h"

class Install : public InstallImpl {
 public:
  explicit Install(std::shared_ptr<IInstallNotify> notify);
  ~Install() override;

  int InstallMain() override;
  void Cancel() override;
  void Pause() override;
  void Resume() override;
};
