// The installer window: its life (Exec, InitWindow, Cancel), the notifications of the kit and
// the notices of the engine. Cards: install_window_cards.cc; clicks: install_window_clicks.cc;
// fetched content: install_window_content.cc.
#include "src/wrapper/install_window.h"

#include <iostream>
#include <utility>

#include <fmt/core.h>

#include "common/env/display_name.h"
#include "common/log/logger.h"
#include "report/installer_events.h"
#include "src/wrapper/install_window_texts.h"
#include "src/wrapper/program_icon.h"
#include "src/wrapper/tiny_message_box.h"
#include "src/wrapper/window_caption.h"

namespace mirolan {
namespace {

// Maps ui_state_ to the card named in reports: 2 installing, 3 complete, and any other value (0,
// or 1 with the custom options open) the start card.
const char* CardOf(int ui_state) {
  switch (ui_state) {
    case 2:
      return report::kInstallingCard;
    case 3:
      return report::kInstallCompleteCard;
    default:
      return report::kInstallStartCard;
  }
}

}  // namespace

// ui_thread_ is taken here, so the window must be built on the thread that later runs Exec;
// OnMainThread compares against it.
InstallWindow::InstallWindow(GlobalConfig& config, WindowServices services)
    : InstallWrapper(config),
      services_(std::move(services)),
      ui_thread_(std::this_thread::get_id()) {
  // The downloader starts before the window exists, so its result may come back before Exec sets
  // ref_.
  if (!config_.run_state().carousel_images().empty()) StartCarouselDownload();
}

// The engine's control is stopped first so the worker winds down. Store states are unrouted before
// the object goes. The watcher and content threads stop, and the worker is joined last.
InstallWindow::~InstallWindow() {
  StopControl();
  UnrouteStoreStates(this);
  store_watcher_.Stop();
  StopContentThreads();
  if (worker_.joinable()) worker_.join();
}

int InstallWindow::Exec() {
  std::string why;
  // OpenDisplay fills why; a failed Create leaves it empty, hence the generic reason below.
  if (!ui::OpenDisplay(&why) || !Create(nullptr, WindowCaption(config_))) {
    if (why.empty()) why = "the window could not be built from its skin";
    Logger::Instance().Log("the installer window cannot be shown: {}", why);
    std::cerr << "MirolanInstaller.exe: the installer window cannot be shown: " << why
              << "; nothing was installed (--mode=2 installs without a window)\n";
    // Exit code 69 keeps the run from counting as a success; the carousel thread the constructor
    // started is stopped because ShowModal never runs.
    config_.run_state().SetErrorCode(kNoWindowExitCode);
    StopContentThreads();
    return -1;
  }
  std::optional<std::vector<CarouselImage>> early_carousel;
  {
    // ref_, ref_set_ and early_carousel_ change together under the lock. A downloader result
    // therefore either was kept before this point and is taken here, or finds ref_set_ and is
    // posted.
    std::lock_guard lock(ref_mutex_);
    ref_ = GetRef();
    ref_set_ = true;
    early_carousel.swap(early_carousel_);
  }
  // Store reports are routed only once Ref() holds the window; the destructor unroutes them.
  RouteStoreStates(this, Ref());
  if (early_carousel) OnCarouselDownloaded(*early_carousel);
  SetIcon(ProgramIcon());
  CenterWindow();

  RunState& run = config_.run_state();
  // Already installed: go straight to state 3 and take the complete button's automatic path, which
  // hands over to the store and closes.
  if (config_.IsAlreadyInstalled()) {
    run.ui_state_.store(3);
    Logger::Instance().Log("mirolan already install");
    report::ReportInstallCompleteCard(true, true, run.install_duration_.load());
    OnClickButtonComplete(true);
  } else {
    // Otherwise start on the install card with the custom options hidden and report the card's
    // start.
    run.ui_state_.store(0);
    UpdateAppInfo();
    UpdateMainButton(false);
    install_start_card_->SetVisible(true);
    custom_install_card_->SetVisible(false);
    report::ReportInstallStartCard(true, config_.agreement_selected_.load());
    // Mode 1 starts at once, whether or not the agreement option is ticked.
    if (config_.install_mode_ == 1) OnClickButtonInstall();
  }
  // A Cancel from another thread that found no window left close_requested_ set; it is honoured
  // now, before the modal loop.
  if (close_requested_.load()) CloseOnMainThread();

  // ShowModal returns once the window has closed, so the joins below never keep a window on
  // screen.
  const int result = ShowModal();
  StopOwnedThreads();
  return result;
}

void InstallWindow::EndWithoutWindow() {
  // The base Cancel, not this class's: the window can no longer be touched, so no close is posted
  // or run.
  InstallWrapper::Cancel();
  StopOwnedThreads();
}

void InstallWindow::StopOwnedThreads() {
  store_watcher_.Stop();
  StopContentThreads();
  // The engine reports into a closed window from here on (its posts are dropped); a cancelled
  // download ends within seconds, a step under way runs to its end.
  if (worker_.joinable()) worker_.join();
}

void InstallWindow::InitWindow() {
  FindControls();
  if (ui::Control* tag = FindControl("title_tag_label")) tag->SetVisible(false);
  if (ui::Control* tag = FindControl("main_logo_tag_label")) tag->SetVisible(false);
  // The minimise button takes the hidden tag's place.
  mini_btn_->SetPadding({498, 16, 0, 0});

  install_path_edit_->SetText(config_.install_dir_);
  // Only selects: the skin ticks all three, and the start-menu option keeps the skin's state.
  if (config_.create_desktop_link_.load() != 0) desktop_link_option_->Selected(true);
  if (config_.auto_start_market_.load() != 0) auto_start_option_->Selected(true);
  // 0.18 with install priority, leaving the rest of the bar to the store's reports after the
  // hand-over; 1.0 otherwise.
  progress_scale_ = config_.install_priority_.load() != 0 ? 0.18 : 1.0;

  // The skin's text is kept as a template, so the label can be filled again when a loaded group
  // replaces the built-in one.
  feedback_label_template_ = feedback_label_->GetText();
  RefreshFeedbackLabel();
  // Started only after the controls exist, since its result is delivered to "feedback_label".
  StartFeedbackGroupLoader();
}

void InstallWindow::FindControls() {
  // Every control is required: a missing one is logged and aborts the program.
  const auto find = [this](std::string_view name) {
    ui::Control* control = FindControl(name);
    // The skin is built into the program: a missing control is a broken build.
    if (control == nullptr) {
      Logger::Instance().Log("skin control missing: {}", name);
      std::abort();
    }
    return control;
  };
  main_card_ = find("main_card");
  mini_btn_ = find("mini_btn");
  close_btn_ = find("close_btn");
  main_logo_card_ = find("main_logo_card");
  app_logo_card_ = find("app_logo_card");
  app_install_name_label_ = find("app_install_name_label");
  app_install_tips_label_ = find("app_install_tips_label");
  carousel_card_0_ = find("carousel_card_0");
  carousel_card_1_ = find("carousel_card_1");
  carousel_label_ = find("carousel_label");
  // The four slide buttons are named carousel_0_btn to carousel_3_btn.
  for (int i = 0; i < 4; ++i) carousel_btns_[i] = find(fmt::format("carousel_{}_btn", i));
  install_start_card_ = find("install_start_card");
  install_btn_ = find("install_btn");
  authorize_option_ = find("authorize_option");
  agreement_label_ = find("agreement_label");
  policy_label_ = find("policy_label");
  expand_btn_ = find("expand_btn");
  expand_label_ = find("expand_label");
  custom_install_card_ = find("custom_install_card");
  install_path_edit_ = find("install_path_edit");
  browse_btn_ = find("browse_btn");
  start_menu_option_ = find("start_menu_option");
  desktop_link_option_ = find("desktop_link_option");
  auto_start_option_ = find("auto_start_option");
  installing_card_ = find("installing_card");
  installing_precent_label_ = find("installing_precent_label");
  installing_progress_ = find("installing_progress");
  feedback_icon_ = find("feedback_icon");
  feedback_label_ = find("feedback_label");
  install_complete_card_ = find("install_complete_card");
  complete_btn_ = find("complete_btn");
}

void InstallWindow::Notify(ui::Notification& notification) {
  const std::string& name = notification.sender_name;
  if (notification.type == ui::kTimer) {
    // Each tick moves one slide on; carousel_index_ + 1 can exceed 3 and is passed to
    // SelectCarousel as it is.
    if (notification.timer_id == kCarouselTimerId) SelectCarousel(carousel_index_ + 1);
    return;
  }
  // The same text as kFeedbackGroupLoaded; accepted only from "feedback_label".
  if (notification.type == "zr_config_loaded") {
    if (name == "feedback_label") OnFeedbackGroupLoaded(notification.payload);
    return;
  }
  if (notification.type != ui::kClick) return;

  // Taken before any handler runs, so the click is reported against the card it happened on.
  const char* card = CardOf(config_.run_state().ui_state_.load());
  if (name == "close_btn") {
    OnClickButtonClose();
  } else if (name == "mini_btn") {
    report::ReportClick(card, "mini_btn");
    Minimize();
  } else if (name == "install_btn") {
    OnClickButtonInstall();
  } else if (name == "agreement_label") {
    OnClickButtonAgreement();
  } else if (name == "policy_label") {
    OnClickButtonPolicy();
  } else if (name == "expand_btn" || name == "expand_label") {
    report::ReportClick(report::kInstallStartCard, "expand_btn");
    const int state = config_.run_state().ui_state_.load();
    // Toggles between 0 and 1. From any other state the target is 0.
    SwitchCard(state, state == 0 ? 1 : 0);
  } else if (name == "browse_btn") {
    OnClickButtonBrowse();
  } else if (name == "authorize_option") {
    OnClickOptionAuthorize();
  } else if (name == "start_menu_option") {
    OnClickOptionStartMenu();
  } else if (name == "desktop_link_option") {
    OnClickOptionDesktopLink();
  } else if (name == "auto_start_option") {
    OnClickOptionAutoStart();
  } else if (name == "feedback_icon" || name == "feedback_label") {
    // The box gets the current group: the built-in one until the loader's result arrives.
    if (services_.feedback_box) services_.feedback_box(GetHWND(), feedback_group_);
  } else if (name == "complete_btn") {
    OnClickButtonComplete(false);
  } else {
    // Any other click is matched against the four slide buttons by pointer.
    for (int i = 0; i < 4; ++i) {
      if (notification.sender == carousel_btns_[i]) SelectCarousel(i);
    }
  }
}

void InstallWindow::OnCloseRequest() { OnClickButtonClose(); }

void InstallWindow::OnClickButtonClose() {
  const char* card = CardOf(config_.run_state().ui_state_.load());
  report::ReportClick(card, "close_btn");
  if (ConfirmQuit(card)) Cancel();
}

void InstallWindow::OnNotify(const NotifyMessage& message) {
  // Closed or not yet open: the notice is dropped with its copy.
  Ref().PostMessage(kNoticeMessage, message);
}

void InstallWindow::HandleMessage(uint32_t id, std::any& payload) {
  if (id == kNoticeMessage) {
    // any_cast to a pointer yields null on a type mismatch, so a payload of the wrong type is
    // ignored.
    if (const NotifyMessage* message = std::any_cast<NotifyMessage>(&payload)) {
      ApplyNotice(*message);
    }
  } else if (id == kStoreStateMessage) {
    if (const auto* state = std::any_cast<InstallerAppInstallState>(&payload)) {
      OnStoreInstallState(*state);
    }
  } else if (id == kCarouselMessage) {
    if (const auto* images = std::any_cast<std::vector<CarouselImage>>(&payload)) {
      OnCarouselDownloaded(*images);
    }
  }
}

void InstallWindow::Cancel() {
  // The engine is cancelled first, on the calling thread, so it stops even while the window part
  // waits for the main thread.
  InstallWrapper::Cancel();
  if (OnMainThread()) {
    CloseOnMainThread();
  } else if (!Ref().PostTask([this] { CloseOnMainThread(); })) {
    // No window yet: Exec closes it as soon as it exists. Once it has closed, nothing to do.
    close_requested_.store(true);
  }
}

void InstallWindow::CloseOnMainThread() {
  // Guards against a Cancel before the window exists or after it closed, so card end events are
  // reported and Close called only once.
  if (!IsCreated() || IsClosed()) return;
  ReportCardEnd(config_.run_state().ui_state_.load());
  Close(1);
}

bool InstallWindow::OnMainThread() const { return std::this_thread::get_id() == ui_thread_; }

ui::WindowRef InstallWindow::Ref() const {
  std::lock_guard lock(ref_mutex_);
  return ref_;
}

bool InstallWindow::ConfirmQuit(const std::string& card) {
  RunState& run = config_.run_state();
  // Quit-card start and end events bracket the box. Answer 1 confirms, -1 cancels, 0 closes; with
  // no message_box the answer is 0, so nothing quits.
  report::ReportQuitInstallCard(true, card, run.error_code());
  std::wstring name = kStoreDisplayName;
  // The app's shown name replaces the store's name only for an install of priority 1.
  if (config_.install_priority_.load() != 0) name = ShownDisplayName(config_.display_name_);
  const int answer = services_.message_box
                         ? services_.message_box(GetHWND(), L"退出安装", QuitConfirmText(name),
                                                 feedback_group_, L"退出", L"取消")
                         : 0;
  const int state = run.ui_state_.load();
  if (answer == -1) {
    report::ReportClickWithSource(report::kQuitInstallCard, "cancel_btn", card);
  } else if (answer == 1) {
    // Duration is measured at the quit only while installing with no error so far; otherwise the
    // stored value is reported.
    if (state == 2 && run.error_code() == 0) {
      run.install_duration_.store(TickNow() - run.install_start_.load());
    }
    if (state == 2) {
      report::ReportClickWithError(report::kQuitInstallCard, "confirm_btn", card, run.error_code(),
                                   run.install_duration_.load());
    } else {
      report::ReportClickWithSource(report::kQuitInstallCard, "confirm_btn", card);
    }
  } else if (answer == 0) {
    report::ReportClickWithSource(report::kQuitInstallCard, "close_btn", card);
  }
  report::ReportQuitInstallCard(false, card, run.error_code());
  return answer == 1;
}

void InstallWindow::OnClickButtonComplete(bool automatic) {
  // automatic is true when Exec finds the product already installed, false for the button's click.
  report::ReportClickLegacy(report::kInstallCompleteCard, "complete_btn", automatic);
  HandOverToStore();
  Cancel();
}

}  // namespace mirolan
