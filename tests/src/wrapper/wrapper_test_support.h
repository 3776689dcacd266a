// Shared by the front-end tests: an engine that counts what the front end asks of it, and the
// events the reporting stand-in recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/impl/install_impl.h"
#include "src/impl/install_notify.h"
#include "tests/support/test_util/standin_events.h"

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

using test_support::StandinEvents;

template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wrapper_test
