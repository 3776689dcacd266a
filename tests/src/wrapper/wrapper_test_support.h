// Shared by the front-end tests: an engine that counts what the front end asks of it, the
// usage events the front end reported, and waiting for what another thread brings about.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "src/impl/install_impl.h"
#include "src/impl/install_notify.h"
#include "tests/support/test_util/report_recorder.h"
#include "tests/support/test_util/wait_until.h"

namespace wrapper_test {

using mirolan::GlobalConfig;
using mirolan::IInstallNotify;
using mirolan::InstallImpl;
using mirolan::NotifyMessage;

class CountingEngine : public InstallImpl {
 public:
  explicit CountingEngine(GlobalConfig& config, std::shared_ptr<IInstallNotify> notify = nullptr,
                          std::atomic<bool>* destroyed = nullptr)
      : InstallImpl(config, config.run_state(), std::move(notify)), destroyed_(destroyed) {}
  ~CountingEngine() override {
    if (destroyed_) destroyed_->store(true);
  }
  int InstallMain() override {
    ++runs;
    for (const std::string& state : notices) {
      NotifyMessage message;
      message.state = state;
      Notify(message);
    }
    return 0;
  }
  void Cancel() override { ++cancels; }
  void Pause() override { ++pauses; }
  void Resume() override { ++resumes; }

  std::vector<std::string> notices;  // sent by InstallMain, in order
  std::atomic<int> runs{0}, cancels{0}, pauses{0}, resumes{0};

 private:
  std::atomic<bool>* destroyed_;
};

using test_support::ReportRecorder;
using test_support::WaitUntil;

}  // namespace wrapper_test
