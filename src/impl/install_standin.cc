// Stand-in for the install engine (see install.h).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/log/logger.h"
#include "src/global_config/global_config.h"
#include "src/impl/install.h"
#include "src/wrapper/install_notify.h"

namespace {

NotifyMessage Notice(const char* state) {
  NotifyMessage message;
  message.state = state;
  return message;
}

// Reads an environment variable as an integer: an unset variable gives 0, and atoi also gives 0
// for non-numeric text such as "abc", which then acts like unset.
int StandinNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

}  // namespace

Install::Install(std::shared_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {}

Install::~Install() { Cancel(); }

int Install::InstallMain() {
  GlobalConfig& config = GlobalConfig::Instance();
  // Records the start moment in the process-wide configuration before the "start" notice is sent.
  config.install_start_.store(
      std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()));
  started_ = true;
  Notify(Notice("start"));
  Logger::Instance().Log("install engine stand-in: nothing is installed");
  // A positive value holds the engine that many milliseconds (3000 waits three seconds); 0 or a
  // negative value skips the wait.
  if (const int stay = StandinNumber("MIROLAN_ENGINE_STANDIN_STAY_MS"); stay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stay));
  }
  // Any nonzero code, negative ones included, ends the run through InstallError, and no "complete"
  // notice is sent.
  if (const int code = StandinNumber("MIROLAN_ENGINE_STANDIN_CODE"); code != 0) {
    return InstallError(code, "install engine stand-in: failing with code " +
                                  std::to_string(code));
  }
  Notify(Notice("complete"));
  return 0;
}

// Cancel, Pause and Resume do nothing; the destructor's Cancel call therefore has no effect
// either.
void Install::Cancel() {}

void Install::Pause() {}

void Install::Resume() {}
