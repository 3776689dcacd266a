// How the install engine reports to a front end. The engine never touches a window: it builds
// one NotifyMessage per notice on its own stack and hands it to IInstallNotify::OnNotify of the
// front end (the skinned window, or the silent front end of install mode 2). The engine owns
// this contract; the front ends implement it.
//
// Notices over one install, in order: "start"; "download" (percent), at most once per 500 ms;
// "install" (type, count) before each component is extracted; "complete" at the end, or
// "error". Once the run state's cancelled_ is set the engine sends none.
//
// Threads: OnNotify runs on the thread that runs the engine (the main thread in silent mode, the
// install worker in window mode). Cancel may come from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/env/component_type.h"

namespace mirolan {

struct NotifyMessage {
  std::string state;                  // "start", "download", "install", "complete", "error"
  std::optional<double> percent;      // "download": whole-install percent, 0..100
  std::optional<ComponentType> type;  // "install": the component about to be extracted
  std::optional<std::size_t> count;   // "install": number of selected components
};

class IInstallNotify {
 public:
  // One notice; the engine owns the record, the front end copies what it keeps.
  virtual void OnNotify(const NotifyMessage& message) = 0;
  virtual ~IInstallNotify() = default;
  // Runs the front end to its end (the window's modal loop, or the whole silent install).
  // The result is not used by any caller.
  virtual int Exec() = 0;
  // Cancels the installation; may be called more than once.
  virtual void Cancel() = 0;
};

}  // namespace mirolan
