// A concrete engine for the tests of the base's steps: the flow operations do nothing, and the
// one-second sleeps of the file wait are counted instead of slept (a test may act during one).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/impl/install_impl.h"
#include "src/impl/install_notify.h"

namespace impl_test {

using mirolan::GlobalConfig;
using mirolan::IInstallNotify;
using mirolan::InstallImpl;
using mirolan::NotifyMessage;

// A front end that keeps the states of the notices it got.
class RecordingFrontEnd : public IInstallNotify {
 public:
  void OnNotify(const NotifyMessage& message) override { states.push_back(message.state); }
  int Exec() override { return 0; }
  void Cancel() override {}
  std::vector<std::string> states;
};

class TestEngine : public InstallImpl {
 public:
  explicit TestEngine(GlobalConfig& config, std::shared_ptr<IInstallNotify> notify = nullptr)
      : InstallImpl(config, config.run_state(), std::move(notify)) {
    SetSleepForTest([this](std::chrono::steady_clock::duration d) {
      sleeps.push_back(d);
      if (on_sleep) on_sleep(sleeps.size());
    });
  }
  int InstallMain() override { return 0; }
  void Cancel() override {}
  void Pause() override {}
  void Resume() override {}

  std::vector<std::chrono::steady_clock::duration> sleeps;
  // Called during the n-th sleep (from 1).
  std::function<void(size_t n)> on_sleep;
};

}  // namespace impl_test
