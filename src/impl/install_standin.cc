// Stand-in for the install engine (see install.h).
#include <chrono>
#include <cstdlib>
#include <string>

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

int StandinCode() {
  const char* code = std::getenv("MIROLAN_ENGINE_STANDIN_CODE");
  return code ? std::atoi(code) : 0;
}

}  // namespace

Install::Install(std::shared_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {}

Install::~Install() { Cancel(); }

int Install::InstallMain() {
  GlobalConfig& config = GlobalConfig::Instance();
  config.install_start_.store(
      std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()));
  started_ = true;
  Notify(Notice("start"));
  Logger::Instance().Log("install engine stand-in: nothing is installed");
  if (const int code = StandinCode(); code != 0) {
    return InstallError(code, "install engine stand-in: failing with code " +
                                  std::to_string(code));
  }
  Notify(Notice("complete"));
  return 0;
}

void Install::Cancel() {}

void Install::Pause() {}

void Install::Resume() {}
