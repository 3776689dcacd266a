// The installer window's cards: which card shows, the window's size, the main button's look,
// the start of the installation, the progress line and the end of the run.
#include <fmt/core.h>

#include "common/env/display_name.h"
#include "common/log/logger.h"
#include "platform/base/thread_start.h"
#include "report/installer_events.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/install_window_texts.h"
#include "src/wrapper/tiny_message_box.h"
#include "src/wrapper/window_caption.h"

namespace mirolan {

namespace {

// Expand-button images used while the custom card is hidden. SwitchCard puts them back on the way
// to card 0, and kExpandUpImages go with the custom card shown.
const ui::StateImages kExpandDownImages{"img/expand_down_btn_normal.png",
                                            "img/expand_down_btn_hover.png",
                                            "img/expand_down_btn_hover.png", ""};
const ui::StateImages kExpandUpImages{"img/expand_up_btn_normal.png",
                                          "img/expand_up_btn_hover.png",
                                          "img/expand_up_btn_hover.png", ""};

}  // namespace

// App mode needs a non-empty app id and a source_trace_ other than that one value, so an empty app
// id always means the main look. It picks the logo card, the main button's images and its padding.
bool InstallWindow::AppMode() const {
  return !config_.app_id_.empty() && config_.source_trace_ != "RezozAde";
}

// In app mode the app logo card replaces the main logo and takes the shown display name. Otherwise
// the app labels keep whatever text they had.
void InstallWindow::UpdateAppInfo() {
  const bool app_mode = AppMode();
  main_logo_card_->SetVisible(!app_mode);
  app_logo_card_->SetVisible(app_mode);
  if (!app_mode) return;
  const std::wstring app = ShownDisplayName(config_.display_name_);
  app_install_name_label_->SetText(app);
  app_install_tips_label_->SetText(AppInstallTipsText(app));
}

// Sets the enabled state and the matching look together. OnClickOptionAuthorize passes the
// agreement's new value, so the button follows the agreement box.
void InstallWindow::UpdateMainButton(bool enabled) {
  install_btn_->SetEnabled(enabled);
  if (AppMode()) {
    install_btn_->SetStateImages(
        enabled ? ui::StateImages{"img/main_app_btn_normal.png", "img/main_app_btn_hover.png",
                                  "img/main_app_btn_hover.png", ""}
                : ui::StateImages{"img/main_app_btn_disable.png", "img/main_app_btn_disable.png",
                                  "img/main_app_btn_disable.png", ""});
    install_btn_->SetTextPadding({25, 0, 0, 0});
  } else {
    install_btn_->SetStateImages(
        enabled ? ui::StateImages{"img/main_btn_normal.png", "img/main_btn_hover.png",
                                  "img/main_btn_hover.png", ""}
                : ui::StateImages{"img/main_btn_disable.png", "img/main_btn_disable.png",
                                  "img/main_btn_disable.png", ""});
  }
  // Enabled and disabled text colours, applied in both modes.
  install_btn_->SetTextColor(enabled ? 0xFFFFFFFF : 0xFFA9A9A9);
}

// Card states are 0 for the start card, 1 for the start card with the custom card open, 2 for
// installing and 3 for complete. Only 0→1, 1→0, 0 or 1→2, and 2→3 change the window. Any other
// pair only stores `to`, and equal states return without storing anything.
void InstallWindow::SwitchCard(int from, int to) {
  if (from == to) return;
  RunState& run = config_.run_state();
  // The options are read before the switch, so each custom-card report carries the values current
  // at that moment.
  const report::CustomOptions options{config_.create_start_menu_link_.load(),
                                      config_.create_desktop_link_.load() != 0,
                                      config_.auto_start_market_.load() != 0};
  if (from == 0 && to == 1) {
    ResizeClient(kCustomInstallWindowSize.width, kCustomInstallWindowSize.height);
    main_card_->SetBkImage("img/bkg_custom_install.png");
    expand_btn_->SetStateImages(kExpandUpImages);
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(true);
    report::ReportCustomInstallCard(true, options);
  } else if (from == 1 && to == 0) {
    ResizeClient(kInstallWindowSize.width, kInstallWindowSize.height);
    main_card_->SetBkImage("img/bkg_main.png");
    expand_btn_->SetStateImages(kExpandDownImages);
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(false);
    report::ReportCustomInstallCard(false, options);
  } else if ((from == 0 || from == 1) && to == 2) {
    if (from == 1) {
      ResizeClient(kInstallWindowSize.width, kInstallWindowSize.height);
      main_card_->SetBkImage("img/bkg_main.png");
      custom_install_card_->SetVisible(false);
    }
    main_logo_card_->SetVisible(false);
    app_logo_card_->SetVisible(false);
    carousel_card_0_->SetVisible(true);
    carousel_card_1_->SetVisible(true);
    install_start_card_->SetVisible(false);
    installing_card_->SetVisible(true);
    InitCarousel();
    SetTimer(installing_card_, kCarouselTimerId, kCarouselIntervalMs);
    // The start card's end is reported with the agreement state. From card 1 the custom card's end
    // is reported too, and then the installing card's start.
    report::ReportInstallStartCard(false, config_.agreement_selected_.load());
    if (from == 1) report::ReportCustomInstallCard(false, options);
    report::ReportInstallingCard(true);
  } else if (from == 2 && to == 3) {
    // CompletePath stores 3 itself before its automatic click, and the store below repeats it.
    CompletePath();
  }
  run.ui_state_.store(to);
}

// The installing card is shown first. The folder and options are then copied from the controls
// into config_, so config_ already holds them for the installed check and the worker.
void InstallWindow::StartInstall() {
  RunState& run = config_.run_state();
  SwitchCard(run.ui_state_.load(), 2);
  config_.install_dir_ = install_path_edit_->GetText();
  config_.create_desktop_link_.store(desktop_link_option_->IsSelected() ? 1 : 0);
  config_.create_start_menu_link_.store(start_menu_option_->IsSelected());
  config_.auto_start_market_.store(auto_start_option_->IsSelected() ? 1 : 0);
  // An existing installation skips the worker and goes straight to the complete path.
  if (config_.IsAlreadyInstalled()) {
    CompletePath();
    run.ui_state_.store(3);
    return;
  }
  // A joinable worker means one was already started. A repeated call still switches cards and
  // copies the options, then stops here.
  if (worker_.joinable()) return;  // one installation per process
  std::string why;
  const bool started = platform::StartThread(
      worker_,
      [this] {
        InstallImpl* engine = nullptr;
        {
          std::lock_guard lock(engine_mutex_);
          engine = engine_.get();
        }
        // Not under the lock: Cancel takes it while the engine runs. The slot is not replaced
        // once the window runs, and the engine lives as long as the window.
        if (engine) engine->InstallMain();
      },
      &why);
  // The exit code is set first, so ApplyNotice's "error" branch shows the text for
  // kNoThreadExitCode in the error colour and reports the error.
  if (!started) {
    // The install cannot run without its worker: a failed install, shown and reported as one.
    Logger::Instance().Log("install not started: no thread could be started for it ({})", why);
    run.SetErrorCode(kNoThreadExitCode);
    NotifyMessage failed;
    failed.state = "error";
    ApplyNotice(failed);
  }
}

// Hides the carousel and installing card, then reports the installing card's end and the complete
// card's start with the run's duration. It ends with the automatic complete click.
void InstallWindow::CompletePath() {
  carousel_card_0_->SetVisible(false);
  carousel_card_1_->SetVisible(false);
  installing_card_->SetVisible(false);
  report::ReportInstallingCard(false);
  report::ReportInstallCompleteCard(true, true, config_.run_state().install_duration_.load());
  // The complete card is the one shown from here: the window's close, which the automatic click
  // brings at once, ends its exposures, not the installing card's a second time.
  config_.run_state().ui_state_.store(3);
  OnClickButtonComplete(true);
}

// Safe to call more than once: state 3 returns at once and state 2 goes through CompletePath. From
// 0 or 1 it only stores 3, with no card change or report.
void InstallWindow::FinishRun() {
  RunState& run = config_.run_state();
  if (run.ui_state_.load() == 3) return;
  if (run.ui_state_.load() == 2) CompletePath();
  run.ui_state_.store(3);
}

// Reports the end of the card that `state` names, and an unknown state reports nothing. State 1
// ends both the start card and the custom card, since both are visible.
void InstallWindow::ReportCardEnd(int state) {
  switch (state) {
    case 0:
    case 1:
      report::ReportInstallStartCard(false, config_.agreement_selected_.load());
      if (state == 1) {
        report::ReportCustomInstallCard(false, {config_.create_start_menu_link_.load(),
                                                config_.create_desktop_link_.load() != 0,
                                                config_.auto_start_market_.load() != 0});
      }
      break;
    case 2:
      report::ReportCardButtons(false, report::kInstallingCard, false);
      break;
    case 3:
      report::ReportInstallCompleteCard(false, false,
                                        config_.run_state().install_duration_.load());
      break;
    default:
      break;
  }
}

// Engine percents are multiplied by progress_scale_ for both label and bar. For example, 50 with a
// scale of 0.8 shows "40.00%" and sets the bar to 40. A missing percent counts as 0 while
// downloading and 100 while installing.
void InstallWindow::ApplyNotice(const NotifyMessage& message) {
  RunState& run = config_.run_state();
  if (message.state == "download") {
    const double shown = message.percent.value_or(0.0) * progress_scale_;
    installing_precent_label_->SetText(
        DownloadProgressText(shown, ComponentDisplayName(message.type)));
    installing_progress_->SetValue(static_cast<int>(shown));
  } else if (message.state == "install") {
    installing_precent_label_->SetText(InstallProgressText(ComponentDisplayName(message.type)));
    installing_progress_->SetValue(
        static_cast<int>(message.percent.value_or(100.0) * progress_scale_));
  } else if (message.state == "complete") {
    // With an app id and install priority 1, completion hands over to the store's progress and the
    // installing card stays. Otherwise the run finishes.
    if (!config_.app_id_.empty() && config_.install_priority_.load() == 1) {
      StartStoreProgress();
      return;
    }
    FinishRun();
  } else if (message.state == "error") {
    // A code without a message leaves the label empty. The card does not change here.
    installing_precent_label_->SetText(InstallErrorMessage(run.error_code()));
    installing_precent_label_->SetTextColor(kErrorTextColor);
    report::ReportInstallError(run.error_record(), run.current_component(),
                               run.install_duration_.load(), {});
  }
}

}  // namespace mirolan
