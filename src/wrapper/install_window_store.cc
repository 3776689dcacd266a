// The installer window after the hand-over of an app of install priority 1: the store installs
// the app and reports its progress (IPC 50001, store_state.h), which fills the rest of the bar;
// the window ends with the store's last report or, failing one, when the store's process is
// gone (store_watcher.h).
#include <optional>

#include "common/log/logger.h"
#include "src/tool/launch_market.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/install_window_texts.h"

namespace mirolan {

void InstallWindow::StartStoreProgress() {
  // One app per run: a second "complete" neither asks the store again nor watches twice.
  if (store_watcher_.started()) return;
  LaunchStoreInstallForApp(config_);
  StoreWatcher::Hooks hooks;
  hooks.cancelled = [this] { return config_.run_state().cancelled_.load(); };
  hooks.store_running = services_.store_running;
  // The window may be closing or gone by then: the post is then dropped.
  hooks.on_gone = [this] { Ref().PostTask([this] { OnStoreGone(); }); };
  std::string why;
  if (!store_watcher_.Start(std::move(hooks), kStoreWatchInterval, &why)) {
    // Without the watcher a store that ends without a last report would hold the window open
    // for ever: the window does not wait for the store's reports then.
    Logger::Instance().Log("store watcher not started ({}); the window does not wait for the store",
                           why);
    OnStoreGone();
    return;
  }
  // The installing card stays; ui_state_ stays 2.
}

void InstallWindow::OnStoreInstallState(const InstallerAppInstallState& state) {
  RunState& run = config_.run_state();
  const std::wstring name = StoreProgressName(state.is_installing_engine, config_.display_name_);
  const std::string& s = state.state;
  if (s == "app_downloading") {
    const std::optional<double> shown = StoreDownloadPercent(progress_scale_, state.progress_value);
    if (!shown) {
      Logger::Instance().Log("store progress {} is beyond the bar, ignored", state.progress);
      return;
    }
    installing_precent_label_->SetText(DownloadProgressText(*shown, name));
    installing_progress_->SetValue(static_cast<int>(*shown));
  } else if (s == "app_download_complete") {
    installing_precent_label_->SetText(config_.app_type_ == 1 ? StartingEngineText()
                                                              : DownloadProgressText(100.0, name));
  } else if (s == "app_install_start" || s == "app_installing") {
    installing_precent_label_->SetText(InstallProgressText(name));
  } else if (s == "app_install_complete") {
    SwitchCard(run.ui_state_.load(), 3);
  } else if (s == "app_download_error" || s == "app_install_error") {
    // The hand-over that follows is no longer one of an app of install priority 1.
    config_.install_priority_.store(0);
    SwitchCard(run.ui_state_.load(), 3);
  } else if (s == "app_download_pause" || s == "app_download_removed" ||
             s == "mirolan_store_exit") {
    // Ends the loop as it is: no events, no hand-over, the run not cancelled.
    if (!IsClosed()) Close(1);
  }
}

void InstallWindow::OnStoreGone() {
  // The hand-over that follows is no longer one of an app of install priority 1.
  config_.install_priority_.store(0);
  FinishRun();
}

}  // namespace mirolan
