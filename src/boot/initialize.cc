// Start-up, in the order the rest of the program relies on (see boot.h).
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "common/env/product_env.h"
#include "common/ipc/ipc.h"
#include "common/log/logger.h"
#include "platform/com/com.h"
#include "platform/exception/exception.h"
#include "platform/machine/known_folders.h"
#include "platform/process/self_process.h"
#include "platform/process/stop_signals.h"
#include "platform/ui/ui.h"
#include "report/installer_events.h"
#include "report/reporter.h"
#include "src/boot/boot.h"
#include "src/boot/boot_state.h"
#include "src/boot/crash_log.h"
#include "src/boot/firewall_rule.h"
#include "src/boot/single_instance.h"
#include "src/global_config/global_config.h"
#include "src/tool/feedback.h"
#include "src/tool/self_update.h"
#include "src/tool/self_update_download.h"
#include "src/wrapper/tiny_message_box.h"
#include "src/wrapper/window_caption.h"

namespace mirolan {
namespace {

// Step 8: the skin archive is resource "ZIPRES" 102 of the installer itself; without it the
// UI kit starts with no archive.
void SetUpUiKit(platform::HMODULE instance) {
  ui::PaintManager::SetInstance(instance);
  ui::PaintManager::SetResourcePath(Boot().own_program.parent_path());
  const platform::HRSRC resource = platform::FindResourceW(instance, 102, L"ZIPRES");
  const uint32_t size = platform::SizeofResource(instance, resource);
  const void* data = platform::LockResource(platform::LoadResource(instance, resource));
  if (data != nullptr && size != 0) ui::PaintManager::SetResourceZip(data, size);
}

// Step 10.
void StartIpc() {
  ipc::IpcManager& manager = ipc::IpcManager::Instance();
  manager.own_client_id_ = kInstallerClientId;
  manager.stop_.exchange(false);
  manager.ResetReceiver(std::make_unique<ipc::IpcReceiver>());
  // Without it the store's control messages do not arrive; the install itself goes on.
  if (!manager.receiver_->Start()) {
    Logger::Instance().Log("IPC receiver not started: no thread could be started");
  }
}

// What every usage event says about this installer; the experiment id arrives while it runs.
report::InstallerParams ReportParams(GlobalConfig& config) {
  report::InstallerParams params;
  params.app_id = config.app_id_;
  params.app_type = config.app_type_;
  params.channel_id = config.channel_id_;
  params.build_id = config.build_id_;
  params.version = config.version_;
  params.from_source = config.install_source_stripped_;
  params.new_install = !config.IsAlreadyInstalled();
  params.experiment_id = [&run = config.run_state()] { return run.experiment_id(); };
  return params;
}

// The reporter's screen facts, from the UI kit (none without a display).
std::optional<report::ScreenFacts> ScreenFacts() {
  const std::optional<ui::ScreenMetrics> screen = ui::PrimaryScreen();
  if (!screen) return std::nullopt;
  return report::ScreenFacts{screen->width, screen->height, screen->dpi_x, screen->dpi_y};
}

// Step 12, apart from its result.
void RefuseStart(GlobalConfig& config) {
  RunState& run = config.run_state();
  Boot().refused = true;
  run.SetErrorCode(kRefusedStartErrorCode);
  if (config.install_mode_ != 2) {
    TinyMessageBox::Show(nullptr, L"下载提示", L"检测到有另一安装进程运行中。",
                         FeedbackGroupInfo{}, L"确认", L"", WindowCaption(config));
    if (ui::HWND running = ui::FindWindowW(L"mirolan_install", nullptr)) {
      ui::ShowWindow(running, ui::SW_SHOWNORMAL);
    }
  }
  report::ReportInstallError(run.error_record(), run.current_component(),
                             run.install_duration_.load(), {});
}

// Why the log has no file, for the terminal: the log is kept in the temporary folder ($TMPDIR
// when set, which start-up makes when it is missing).
std::string NoLogCause() {
  const std::filesystem::path log = Logger::Instance().path();
  if (!log.empty()) return log.string() + " cannot be opened";
  const std::optional<std::filesystem::path> temp = platform::TempFolder();
  if (!temp) return "the temporary folder cannot be made";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(*temp, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return "the temporary folder " + temp->string() + " cannot be made: it is a file (see TMPDIR)";
  }
  if (!std::filesystem::is_directory(status)) {
    // Asked again, for the system's words on what stops it.
    std::filesystem::create_directories(*temp, ec);
    return "the temporary folder " + temp->string() + " cannot be made" +
           (ec ? ": " + ec.message() : std::string()) + " (see TMPDIR)";
  }
  return "no private folder can be made in the temporary folder " + temp->string();
}

}  // namespace

BootState& Boot() {
  static BootState state;
  return state;
}

bool Initialize(platform::HMODULE instance, GlobalConfig& config) {
  Logger::Instance().Open("mirolan_install");
  if (!Logger::Instance().writing()) {
    std::cerr << kInstallerExecutable << ": no log can be written: " << NoLogCause() << "\n";
  }
  ProductEnv::Instance().Init(L"Mirolan");
  config.Init();
  // Ignored as always, but a description typed on the command line deserves a word where it was
  // typed, not only in the log.
  if (config.cmd_parser().exist("from-source") && !config.install_source_error().empty()) {
    std::cerr << kInstallerExecutable << ": the install description of --from-source does not "
              << "parse (" << config.install_source_error() << "); it is ignored\n";
  }
  report::SetInstallerParams(ReportParams(config));
  SetFeedbackRunState(&config.run_state());

  Boot().own_program = platform::SelfExePath();
  AllowInstallerThroughFirewall(Boot().own_program);

  report::StartReporter({.screen = ScreenFacts, .save_svid = SaveSvid});

  // A stop ends the check or the download under way, and start-up with it: nothing is started
  // after a stop, neither the newer installer nor anything of this one.
  const std::atomic<bool>& stop = platform::StopFlag();
  if (!config.disable_self_update_ && !stop.load() && IsNeedSelfUpdate(config, &stop)) {
    report::ReportInstallerUpdate(0, true);
    if (Update(&stop) && RunNewInstaller()) {
      report::ReportInstallerUpdate(1, true);
      Logger::Instance().Log("self update, exit...");
      return false;
    }
    report::ReportInstallerUpdate(1, false);
  }
  if (stop.load()) return false;

  OpenCrashLog(Logger::Instance().path());
  platform::AddVectoredExceptionHandler(0, &ExceptionHandler);

  SetUpUiKit(instance);

  if (platform::FAILED(platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED))) {
    Logger::Instance().Log("fatal: CoInitializeEx fail");
  }

  StartIpc();

  switch (CheckSingleInstance()) {
    case InstanceCheck::kAnotherRuns:
      RefuseStart(config);
      return false;
    case InstanceCheck::kNoRoom:
      // Not another instance: a limit of this process, which the run's last line names.
      Logger::Instance().Log("the check for another installer failed: no room for its mutex");
      config.run_state().SetErrorCode(kNoRoomExitCode);
      return false;
    case InstanceCheck::kAlone:
      break;
  }
  ClearInstallResources();
  // A self-update download that an earlier run left when it was killed, or ended at once.
  self_update::ClearAbandonedDownloads();
  return true;
}

}  // namespace mirolan
