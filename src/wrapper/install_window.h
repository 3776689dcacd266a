// The skinned installer window: the front end of install modes 0 and 1.
//
// One window (class "mirolan_install", skin "mirola_install_ui.xml") on the main thread: the
// install card where the user accepts the terms, may open the custom options (install folder,
// three options) and presses install; the installing card with the progress line, the bar, the
// carousel and the feedback link; at the end the hand-over to the store, which closes the
// window. Install mode 1 presses install as soon as the window is up. A product already
// installed is handed over at once. The card shown is the run state's ui_state_ (0 install card,
// 1 with the custom options open, 2 installing, 3 complete); every card change, click and quit
// answer is reported as a usage event.
//
// The engine runs on an install worker owned by the window: started by the install button,
// joined when Exec ends, after the window has left the screen (a cancelled download ends within
// a few seconds; install steps already under way run to their end), and again by the
// destructor. The engine's notices come from the worker and the downloader's threads: OnNotify
// copies each into a message posted to the window, and the main thread applies it; once the
// window has closed, posts are dropped. A cancel from another thread (the store's InstallCtrl)
// cancels the engine at once and posts the window part (card events, closing) to the main
// thread.
//
// Boxes and shell services are handed in (WindowServices), so tests can answer them; start-up
// uses the defaults: the message and feedback boxes, the shell's folder picker and the desktop's
// web opener.
//
// After an install for an app of install priority 1 the window hands the app to the store and
// stays on the installing card: the store's reports (IPC 50001, store_state.h) fill the rest of
// the bar, and the window ends with the store's last report or, when the store's process is
// gone, through the store watcher (store_watcher.h), a thread the window owns: Exec stops and
// joins it as the window closes, without waiting out its interval. The reports reach the window
// routed by Exec while it is open; the watcher posts to the main thread, dropped once closed.
//
// Two content threads, owned by the window: the carousel downloader (started by the
// constructor when the install description lists pictures; carousel_download.h) and the
// feedback-group loader (started by InitWindow; feedback_group_loader.h). Their results reach
// the main thread as posts; pictures that arrive before the window exists wait for Exec. When
// Exec ends (and in the destructor) both are told to stop and joined: each ends within about a
// second (a picture's fallback transfer that is still connecting, within its connect time-out).
//
// Start-up makes sure there is a display before it builds the window. A window that still
// cannot be built (a broken skin) is logged, said on the standard error stream and recorded as
// the exit code kNoWindowExitCode, so the run is not taken for a success.
//
// Threads: everything but OnNotify and Cancel belongs to the main thread.
#pragma once

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/window.h"
#include "src/global_config/run_state.h"
#include "src/wrapper/feedback_group_info.h"
#include "src/wrapper/install_wrapper.h"
#include "src/wrapper/store_state.h"
#include "src/wrapper/store_watcher.h"

namespace mirolan {

// Exit code of a window run that could not show its window (sysexits' "service unavailable");
// nothing was installed.
inline constexpr int kNoWindowExitCode = 69;
// Exit code of a window run without room for its threads (sysexits' "system error": the process
// limit, ulimit -u, or memory): the window's toolkit could not be given room, or the install
// could not start its worker; nothing was installed.
inline constexpr int kNoThreadExitCode = 71;

// Window size with the custom options closed and open.
inline constexpr ui::Size kInstallWindowSize{664, 480};
inline constexpr ui::Size kCustomInstallWindowSize{664, 580};

// The carousel's kit timer.
inline constexpr int kCarouselTimerId = 1;
inline constexpr unsigned kCarouselIntervalMs = 5000;

// The terms and privacy pages: paths on the web host MIROLAN_WEB_BASE (a deployment setting,
// https://www.zorvane.com by default; only an http or https base is used).
inline constexpr char kTermsPagePath[] = "/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740";
inline constexpr char kPrivacyPagePath[] = "/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c";

// True for an http:// or https:// URL (scheme in any letter case): the only links handed to the
// desktop's browser.
bool IsWebUrl(std::string_view url);

// What the window asks of boxes and the shell.
struct WindowServices {
  // TinyMessageBox::Show: 1 confirm, -1 cancel, 0 closed.
  std::function<int(ui::HWND parent, std::wstring_view title, std::wstring_view content,
                    const FeedbackGroupInfo& group, std::wstring_view confirm_text,
                    std::wstring_view cancel_text)>
      message_box;
  // FeedbackTipBox::Show: 1 confirm, 0 closed.
  std::function<int(ui::HWND parent, const FeedbackGroupInfo& group)> feedback_box;
  // The shell's folder picker: the chosen folder, or nothing.
  std::function<std::optional<std::filesystem::path>(ui::HWND owner)> browse_folder;
  // Opens a web page in the desktop's browser (an http or https URL).
  std::function<void(const std::string& url)> open_url;
  // Whether the store's process runs (asked by the store watcher on its own thread).
  std::function<bool()> store_running;

  // The boxes of the tree, the shell's folder picker and the desktop's opener.
  static WindowServices Defaults();
};

class InstallWindow final : public ui::Window, public InstallWrapper {
 public:
  explicit InstallWindow(GlobalConfig& config, WindowServices services = WindowServices::Defaults());
  // Joins the install worker and the content threads.
  ~InstallWindow() override;

  // ui::Window
  std::string GetWindowClassName() const override { return "mirolan_install"; }
  std::string GetSkinFile() const override { return "mirola_install_ui.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& notification) override;
  void HandleMessage(uint32_t id, std::any& payload) override;
  // The desktop's close (Alt+F4, the task bar, a session manager) takes the close button's way
  // on every card: its click event, the quit confirmation, and Cancel() when confirmed.
  void OnCloseRequest() override;

  // IInstallNotify
  // Any thread: the notice is copied and applied on the main thread.
  void OnNotify(const NotifyMessage& message) override;
  // Creates and runs the window until it closes, then joins the install worker. Returns the
  // modal loop's result (-1 when the window could not be built).
  int Exec() override;
  // Any thread: cancelled_, the engine's cancel, then (on the main thread) the end events of
  // the card shown and the window closed with 1.
  void Cancel() override;

  // The display went away under the window (ui::SetDisplayLostHandler), which can no longer be
  // touched: the engine is cancelled (a partial download stays for the next run) and the install
  // worker and the other threads the window owns are stopped and joined, as when Exec ends.
  // Main thread.
  void EndWithoutWindow();

 private:
  // Posted messages.
  static constexpr uint32_t kNoticeMessage = 1;
  static constexpr uint32_t kCarouselMessage = 2;

  void FindControls();
  void ApplyNotice(const NotifyMessage& message);
  void CloseOnMainThread();
  // The store watcher, the content threads and the install worker, stopped and joined.
  void StopOwnedThreads();
  bool OnMainThread() const;
  ui::WindowRef Ref() const;

  // Cards.
  void SwitchCard(int from, int to);
  void UpdateAppInfo();
  void UpdateMainButton(bool enabled);
  bool AppMode() const;
  void StartInstall();
  void CompletePath();
  void ReportCardEnd(int state);

  // Clicks.
  void OnClickButtonClose();
  void OnClickButtonInstall();
  void OnClickOptionAuthorize();
  void OnClickOptionStartMenu();
  void OnClickOptionDesktopLink();
  void OnClickOptionAutoStart();
  void OnClickButtonAgreement();
  void OnClickButtonPolicy();
  void OnClickButtonBrowse();
  void OnClickButtonComplete(bool automatic);
  bool ConfirmQuit(const std::string& card);

  // Carousel and feedback group (install_window_content.cc).
  void StartCarouselDownload();
  // Any thread: the downloader's result, posted, or kept for Exec when no window exists yet.
  void HandOverCarousel(std::vector<CarouselImage> images);
  void OnCarouselDownloaded(const std::vector<CarouselImage>& images);
  void InitCarousel();
  void SelectCarousel(int index);
  void StartFeedbackGroupLoader();
  void RefreshFeedbackLabel();
  void OnFeedbackGroupLoaded(std::any& payload);
  void StopContentThreads();
  // The store's progress after a hand-over for an app of install priority 1.
  void StartStoreProgress();
  void OnStoreInstallState(const InstallerAppInstallState& state);
  // The watcher found the store gone: the end of the run, as its completion would be.
  void OnStoreGone();
  // The run's end unless it has ended: the complete path when installing, then ui_state_ 3.
  void FinishRun();

  WindowServices services_;
  // The thread that built the front end: the main thread.
  const std::thread::id ui_thread_;
  // Set by Exec once the window exists; the handle other threads post through.
  mutable std::mutex ref_mutex_;
  ui::WindowRef ref_;  // guarded by ref_mutex_
  bool ref_set_ = false;  // guarded by ref_mutex_
  // Carousel results that came before the window existed.
  std::optional<std::vector<CarouselImage>> early_carousel_;  // guarded by ref_mutex_
  // A cancel that arrived from another thread before the window existed.
  std::atomic<bool> close_requested_{false};
  // Started by the install button; joined by Exec and the destructor.
  std::thread worker_;
  // The content threads; told to stop and joined by Exec and the destructor.
  std::atomic<bool> content_stop_{false};
  std::thread carousel_thread_;
  std::thread feedback_thread_;

  // Controls (owned by the kit), found by name in InitWindow.
  ui::Control* main_card_ = nullptr;
  ui::Control* mini_btn_ = nullptr;
  ui::Control* close_btn_ = nullptr;
  ui::Control* main_logo_card_ = nullptr;
  ui::Control* app_logo_card_ = nullptr;
  ui::Control* app_install_name_label_ = nullptr;
  ui::Control* app_install_tips_label_ = nullptr;
  ui::Control* carousel_card_0_ = nullptr;
  ui::Control* carousel_card_1_ = nullptr;
  ui::Control* carousel_label_ = nullptr;
  int carousel_index_ = 0;
  ui::Control* carousel_btns_[4] = {};
  ui::Control* install_start_card_ = nullptr;
  ui::Control* install_btn_ = nullptr;
  ui::Control* authorize_option_ = nullptr;
  ui::Control* agreement_label_ = nullptr;
  ui::Control* policy_label_ = nullptr;
  ui::Control* expand_btn_ = nullptr;
  ui::Control* expand_label_ = nullptr;
  ui::Control* custom_install_card_ = nullptr;
  ui::Control* install_path_edit_ = nullptr;
  ui::Control* browse_btn_ = nullptr;
  ui::Control* start_menu_option_ = nullptr;
  ui::Control* desktop_link_option_ = nullptr;
  ui::Control* auto_start_option_ = nullptr;
  ui::Control* installing_card_ = nullptr;
  ui::Control* installing_precent_label_ = nullptr;
  double progress_scale_ = 1.0;
  ui::Control* installing_progress_ = nullptr;
  ui::Control* feedback_icon_ = nullptr;
  ui::Control* feedback_label_ = nullptr;
  ui::Control* install_complete_card_ = nullptr;
  ui::Control* complete_btn_ = nullptr;
  FeedbackGroupInfo feedback_group_;
  std::wstring feedback_label_template_;

  // Started by StartStoreProgress; stopped by Exec and the destructor.
  StoreWatcher store_watcher_;
};

}  // namespace mirolan
