// The run between start-up and shut-down (see boot.h).
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "common/log/logger.h"
#include "common/sysinfo/machine_guid.h"
#include "platform/base/limits_met.h"
#include "platform/base/wide.h"
#include "platform/gl/driver_cache.h"
#include "platform/machine/full_disk.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/machine_root_check.h"
#include "platform/process/stop_signals.h"
#include "platform/registry/registry.h"
#include "platform/ui/desktop_session.h"
#include "platform/ui/ui.h"
#include "src/boot/boot.h"
#include "src/boot/boot_state.h"
#include "src/boot/command_line_check.h"
#include "src/boot/env_status.h"
#include "src/boot/exit_code_text.h"
#include "src/boot/stop_signal.h"
#include "src/global_config/global_config.h"
#include "src/impl/install.h"
#include "src/toast/toast.h"
#include "src/wrapper/install_silent.h"
#include "src/wrapper/install_window.h"

namespace mirolan {
namespace {

// The window front end needs a display. Without one, a run that shows nothing and installs
// nothing must not pass for a success: it is logged, said on the terminal, and the exit code
// is not 0. Silent mode (--mode=2) needs none.
bool WindowCanShow() {
  std::string why;
  if (ui::OpenDisplay(&why)) return true;
  Logger::Instance().Log("the installer window cannot be shown: {}", why);
  std::cerr << kInstallerExecutable << ": the installer window cannot be shown: " << why
            << "; nothing was installed (--mode=2 installs without a window)\n";
  return false;
}

// A full disk where the run writes, whichever step met it: as a step noted it, else as the disks
// of the machine root and of the install and data folders are now (a registry write, an
// extraction that filled the disk); empty when none is full.
std::string FullDiskCause(const GlobalConfig& config) {
  if (std::string noted = config.run_state().full_disk(); !noted.empty()) return noted;
  for (const std::wstring& folder :
       {platform::WideFromPath(platform::MachineRoot()), config.data_dir_, config.install_dir_}) {
    if (folder.empty()) continue;
    if (std::optional<std::string> full = platform::FullDiskAt(platform::PathFromWide(folder))) {
      return *full;
    }
  }
  return "";
}

// What a failed run's last line adds to its code: a limit the run met, a full disk, and what the
// run left.
std::string FailureCause(const GlobalConfig& config) {
  std::string cause;
  for (const std::string& part :
       {platform::LimitMetWords(), FullDiskCause(config), Boot().left_behind}) {
    if (!part.empty()) cause += (cause.empty() ? "" : "; ") + part;
  }
  return cause;
}

// Shut-down after the run; the run's exit code, which a failed run says on the terminal.
int ShutDown(GlobalConfig& config) {
  // Taken before shut-down closes the log.
  const std::filesystem::path log =
      Logger::Instance().writing() ? Logger::Instance().path() : std::filesystem::path();
  Uninitialize(config.run_state());
  const int exit_code = config.run_state().error_code();
  // A stopped run ends by its signal, not with this code: the stop is said instead (EndIfStopped).
  if (exit_code != 0 && platform::StopSignalTaken() == 0) {
    std::cerr << FailedRunLine(exit_code, log, FailureCause(config)) << '\n';
  }
  return exit_code;
}

// The display went away under the window: the run stops as a window run without a display
// does, with the normal shut-down, and the window is never touched again (the UI kit ends the
// process with the code returned).
int EndWithoutDisplay(GlobalConfig& config, InstallWindow& window, const std::string& display) {
  platform::RegLimitLockWaits(kEarlyEndRegistryWait);
  Logger::Instance().Log("the display {} went away; the install stops", display);
  std::cerr << kInstallerExecutable << ": the display " << display
            << " went away (its X server ended or the connection broke); the install stopped\n";
  window.EndWithoutWindow();
  config.run_state().SetErrorCode(kNoDisplayExitCode);
  const int exit_code = ShutDown(config);
  JoinEnvStatusReport();
  // A stop signal that came meanwhile still ends the process by itself.
  EndIfStopped();
  return exit_code;
}

}  // namespace

int WinMain(platform::HMODULE instance, platform::HMODULE, const char*, int) {
  // The one place that takes the process-wide configuration; everything below is handed it.
  GlobalConfig& config = *g_global_config;
  if (const std::optional<int> code = CheckCommandLine(config.cmd_parser(), std::cout, std::cerr)) {
    return *code;
  }
  // Checked before anything is started or asked of the back end.
  if (const std::optional<std::string> unusable = platform::UnwritableMachineRoot()) {
    std::cerr << kInstallerExecutable << ": " << *unusable
              << "; nothing was installed (see MIROLAN_ROOT)\n";
    return platform::kUnusableRootExitCode;
  }
  // Before any thread starts, as both change the environment: nothing this run starts on the
  // desktop outlives it, and the OpenGL probe writes no driver cache.
  ui::KeepSessionHelpersOff();
  platform::KeepDriverCachesOff();
  if (!Initialize(instance, config)) {
    // Stopped during start-up (the self-update's download, say): said before the log closes.
    StoppedBeforeRun();
    const std::filesystem::path log =
        Logger::Instance().writing() ? Logger::Instance().path() : std::filesystem::path();
    Uninitialize(config.run_state());
    // No room to tell whether another installer runs: a failure, named.
    if (const int code = config.run_state().error_code(); code == kNoRoomExitCode) {
      if (platform::StopSignalTaken() == 0) {
        std::cerr << FailedRunLine(code, log, FailureCause(config)) << '\n';
      }
      return code;
    }
    // The exit code stays 0 as for any start that declined; a terminal still learns why.
    if (Boot().refused) {
      std::cerr << kInstallerExecutable << ": another installer runs; this one leaves\n";
    }
    return 0;
  }
  if (config.install_mode_ != 2 && !WindowCanShow()) {
    Uninitialize(config.run_state());
    return ui::DisplayRefusedForThreads() ? kNoThreadExitCode : kNoDisplayExitCode;
  }
  // Stopped during start-up: nothing to cancel yet.
  if (StoppedBeforeRun()) {
    Uninitialize(config.run_state());
    return 0;
  }
  SaveSvid(GetMachineGuid());
  StartEnvStatusReport(kInstallerExecutable);

  std::shared_ptr<InstallWrapper> wrapper;
  if (config.install_mode_ == 2) {
    wrapper = std::make_shared<InstallSilent>(config);
  } else {
    auto window = std::make_shared<InstallWindow>(config);
    // The window, like the process, ends with the handler; it never outlives it.
    ui::SetDisplayLostHandler([&config, &window = *window](const std::string& display) {
      return EndWithoutDisplay(config, window, display);
    });
    wrapper = std::move(window);
  }
  std::shared_ptr<IInstallNotify> front_end = wrapper;
  auto engine = std::make_unique<Install>(config, config.run_state(), front_end);
  engine->SetToast(ShowToast);
  wrapper->SetEngine(std::move(engine));
  wrapper.reset();

  std::optional<StopRoute> stop_route(std::in_place, front_end);
  // A stop taken since start-up was routed to the front end already: nothing is started.
  if (platform::StopSignalTaken() == 0) front_end->Exec();
  const int exit_code = ShutDown(config);
  // The run is over: a display lost from here on (the window's end) only ends the process early.
  ui::SetDisplayLostHandler([exit_code](const std::string&) {
    JoinEnvStatusReport();
    EndIfStopped();
    return exit_code;
  });
  // A cancel under way ends before the front end goes.
  stop_route.reset();
  // Released only after shut-down stopped IPC dispatch; its engine goes with it.
  front_end.reset();
  JoinEnvStatusReport();
  return exit_code;
}

}  // namespace mirolan
