#include "src/impl/install_impl.h"

#include <thread>
#include <utility>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "src/global_config/global_config.h"
#include "src/impl/error_record.h"
#include "src/impl/install_notify.h"

InstallImpl::InstallImpl(std::shared_ptr<IInstallNotify> notify)
    : notify_(notify),
      lib_path_(platform::WideFromPath(
          platform::PathFromWide(ProductEnv::Instance().TempDir(2)) / "7za.dll")),
      sleep_([](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }) {}

InstallImpl::~InstallImpl() = default;

int InstallImpl::InstallError(int code, std::string_view message) {
  Logger::Instance().Log("{}", message);
  ok_ = false;
  utils::DeleteRegTree(ProductEnv::Instance().RegistryKey(0));
  if (code != -1) GlobalConfig::Instance().run_state().SetErrorCode(code);
  NotifyError();
  return GlobalConfig::Instance().run_state().error_code();
}

void InstallImpl::OnProgress(double, unsigned long long, ComponentType) {}

void InstallImpl::OnInstallStep(size_t, ComponentType) {}

void InstallImpl::Notify(const NotifyMessage& message) {
  if (GlobalConfig::Instance().run_state().cancelled_.load()) return;
  if (const std::shared_ptr<IInstallNotify> front_end = notify_.lock()) front_end->OnNotify(message);
}

void InstallImpl::NotifyError() {
  GlobalConfig& config = GlobalConfig::Instance();
  if (config.run_state().cancelled_.load()) return;
  config.run_state().install_duration_.store(TickNow() - config.run_state().install_start_.load());
  NotifyMessage message;
  message.state = "error";
  Notify(message);
}
