#include "src/impl/install_impl.h"

#include <fmt/core.h>

#include <thread>
#include <utility>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "src/impl/install_notify.h"

namespace mirolan {
namespace {

// No private temporary folder, no library path: never a bare name beside the working folder.
std::wstring LibraryPath(const std::wstring& folder) {
  if (folder.empty()) return {};
  return platform::WideFromPath(platform::PathFromWide(folder) / "7za.dll");
}

}  // namespace

InstallImpl::InstallImpl(const GlobalConfig& config, RunState& run,
                         std::shared_ptr<IInstallNotify> notify)
    : config_(config),
      run_(run),
      notify_(notify),
      lib_path_(LibraryPath(ProductEnv::Instance().TempDir(2))),
      sleep_([](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }) {}

InstallImpl::~InstallImpl() = default;

int InstallImpl::InstallError(int code, std::string_view message) {
  Logger::Instance().Log("{}", message);
  ok_ = false;
  // What stays of the key keeps its in-progress mark, so the product never counts as installed.
  const ProductEnv& product = ProductEnv::Instance();
  if (!utils::DeleteRegTree(product.RegistryKey(0))) {
    Logger::Instance().Log("delete product key fail");
    // Named at the end of the run; the next run clears it (a marked key makes it install again).
    run_.NoteLeftBehind(fmt::format("the product key HKLM\\{}{}",
                                    platform::WideToUtf8(product.RegistryKey(0)),
                                    product.IsInstallInProgress() ? " with its in-progress mark"
                                                                  : ""));
  }
  if (code != -1) run_.SetErrorCode(code);
  NotifyError();
  return run_.error_code();
}

void InstallImpl::OnProgress(double, unsigned long long, ComponentType) {}

void InstallImpl::OnInstallStep(size_t, ComponentType) {}

void InstallImpl::Notify(const NotifyMessage& message) {
  if (run_.cancelled_.load()) return;
  if (const std::shared_ptr<IInstallNotify> front_end = notify_.lock()) front_end->OnNotify(message);
}

void InstallImpl::NotifyError() {
  if (run_.cancelled_.load()) return;
  run_.install_duration_.store(TickNow() - run_.install_start_.load());
  NotifyMessage message;
  message.state = "error";
  Notify(message);
}

}  // namespace mirolan
