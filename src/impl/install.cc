// The engine's flow, its failure path, notices and download control.
#include "src/impl/install.h"

#include <exception>
#include <string>

#include <fmt/xchar.h>

#include "common/curl/global_init.h"
#include "common/env/display_name.h"
#include "common/log/logger.h"
#include "common/utils/filesystem.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "src/impl/install_notify.h"
#include "src/impl/install_state_update.h"
#include "src/impl/oem_counter.h"
#include "surge/surge.h"

namespace mirolan {
namespace {

// A notice carrying only its state; every other field keeps its default.
NotifyMessage Notice(const char* state) {
  NotifyMessage message;
  message.state = state;
  return message;
}

}  // namespace

Install::Install(const GlobalConfig& config, RunState& run, std::shared_ptr<IInstallNotify> notify)
    : InstallImpl(config, run, std::move(notify)) {
  // Done before any request, so the component-info request and the downloads find libcurl ready.
  curl::CurlGlobalInit();
}

Install::~Install() {
  Cancel();
  // The downloader waits for its last run as it goes; not under the lock, which that run's
  // callbacks may want.
  std::shared_ptr<surge::Surge> downloader;
  {
    std::lock_guard lock(downloader_mutex_);
    // The downloader leaves the member here, and the local releases it when the function ends,
    // after the lock guard is gone.
    downloader = std::move(downloader_);
  }
}

int Install::InstallMain() {
  Logger& log = Logger::Instance();
  NotifyStart();
  ShowStartToast();
  // state_ decides which failure status InstallError sends: "error" while still kDownloading.
  state_ = kDownloading;
  UpdateInstallState("INIT", 0, "", "");

  if (!RequestCompInfo()) {
    const int code = InstallError(-1, "request compinfo fail");
    // After the failure's own line: which rule an unusable reply broke.
    if (!reply_problem_.empty()) log.Log("unusable component-info reply: {}", reply_problem_);
    return code;
  }
  log.Log("request compinfo success");
  if (!Download()) return InstallError(-1, "download fail");
  log.Log("download success");

  UpdateInstallState("complete", 0, "", "");
  state_ = kInstalling;
  UpdateInstallState("BeginInstall", 0, "", "");
  if (!SetPreRegistry()) return InstallError(4, "set pre registery fail");
  log.Log("set pre registery success");
  UpdateInstallState("Installing", 0, "", "");
  if (!ReleaseLib()) return InstallError(-1, "release 7za fail");
  if (!InstallComps()) return InstallError(-1, "install comps fail");
  log.Log("install comps success");
  if (!SetPostRegistry()) return InstallError(4, "set post registery fail");
  log.Log("set post registery success");
  WriteUninstallInfo();
  WriteStoreSwitches();
  UpdateInstallState("Installed", 0, "", "");
  // Static, so one counter serves every InstallMain in the process.
  static OemCounter oem_counter;
  oem_counter.Mark("qzp");
  // The in-progress mark is cleared before the data folder is removed; a failed removal is only
  // logged.
  EndInstallInProgress();
  DeleteInstallData();
  state_ = kFinished;
  return 0;
}

int Install::InstallError(int code, std::string_view message) {
  UpdateInstallState(state_.load() == kDownloading ? "error" : "InstallError", 0, "", "");
  // kFinished is stored before the base class records the code and returns it.
  state_ = kFinished;
  return InstallImpl::InstallError(code, message);
}

void Install::NotifyStart() {
  // Once cancelled, no start notice is sent and started_ is not set, so Cancel then does nothing.
  if (run_.cancelled_.load()) return;
  started_ = true;
  // DeleteInstallData subtracts this from the finish time to get install_duration_.
  run_.install_start_.store(TickNow());
  Notify(Notice("start"));
}

void Install::ShowStartToast() {
  if (!config_.show_install_tips_ || !toast_) return;
  toast_(fmt::format(L"{}开始下载", kStoreDisplayName),
         fmt::format(L"{}将为您在电脑上启动手机软件，请稍候", kStoreDisplayName));
}

void Install::DeleteInstallData() {
  // A cancelled run sends no "complete" notice and keeps the data folder.
  if (run_.cancelled_.load()) return;
  run_.install_duration_.store(TickNow() - run_.install_start_.load());
  Notify(Notice("complete"));
  bool removed = false;
  // A thrown exception counts as a failed removal, so the log line still names the folder.
  try {
    removed = utils::RemoveDirectoryTree(config_.data_dir_);
  } catch (const std::exception&) {
    removed = false;
  }
  if (!removed) Logger::Instance().Log("delete fail: {}", utils::WideToAnsi(config_.data_dir_));
}

void Install::OnInstallStep(size_t, ComponentType type) {
  NotifyMessage message = Notice("install");
  message.type = type;
  // count is the number of selected components; the step index is not sent.
  message.count = components_.size();
  Notify(message);
}

bool Install::InstallComps() {
  for (size_t i = 0; i < components_.size(); ++i) {
    const Component& component = components_[i];
    run_.set_current_component(component.name);
    // The name passed IsPlainComponentName when parsed, so the folder stays under
    // data_dir_/Component.
    const std::wstring folder = platform::WideFromPath(platform::PathFromWide(config_.data_dir_) /
                                                       "Component" / component.name);
    OnInstallStep(i + 1, component.type);
    Logger::Instance().Log("start install {}", component.name);
    // A failure returns with current_component still naming this component.
    if (!UnzipComponent(component, folder)) return false;
    Logger::Instance().Log("extract file success");
    if (!CheckMainComponentFiles(component, folder) || !ExecuteSetup(folder)) return false;
    Logger::Instance().Log("execute setup success");
    Logger::Instance().Log("install success {}", component.name);
  }
  run_.set_current_component("");
  return true;
}

std::shared_ptr<surge::Surge> Install::Downloader() {
  std::lock_guard lock(downloader_mutex_);
  return downloader_;
}

void Install::Cancel() {
  // Before NotifyStart sets started_, or when the run was cancelled first, there is no run to
  // stop.
  if (!started_.load()) return;
  // stop() waits for the run, whose progress thread may call back into the engine: never
  // wait while holding the engine's lock.
  if (const std::shared_ptr<surge::Surge> downloader = Downloader()) downloader->stop();
}

void Install::Pause() {
  // Before the first download creates the downloader, Pause and Resume do nothing.
  if (const std::shared_ptr<surge::Surge> downloader = Downloader()) downloader->pause();
}

void Install::Resume() {
  if (const std::shared_ptr<surge::Surge> downloader = Downloader()) downloader->resume();
}

}  // namespace mirolan
