// The installer's process entry: start-up (Initialize), the run (front end and engine) and
// shut-down (Uninitialize), and the small pieces start-up is made of.
//
// Order of start-up: log open, product environment, configuration, firewall rule, reporter,
// self-update check, crash logging, UI kit resources, COM on the main thread, IPC receiver,
// single-instance check, leftover temporary resources removed (with self-update downloads an
// earlier run left unfinished). Shut-down: IPC stopped (receiver
// released, running message handlers joined), COM left, firewall rule removed (only our own,
// never by a refused instance), the environment event waited for (bounded), a limit the run
// met (platform/base/limits_met.h) and what could not be taken back logged, reporting transport
// stopped, log closed. After an early end (a stop
// signal, a lost display) the registry work from then on waits for other processes' locks at
// most kEarlyEndRegistryWait in all, so that the end comes within a bound whatever holds the
// registry store.
//
// Before start-up, the process's environment is set for the desktop session helpers
// (ui::KeepSessionHelpersOff) and the graphics driver's caches (off for this process alone,
// platform::KeepDriverCachesOff).
//
// The exit code is the run state's error code after a run; 0 when start-up declined to run
// (another instance runs, or a newer installer took over); kNoRoomExitCode when start-up could
// not tell whether another instance runs, for want of room; kNoDisplayExitCode when a window run
// found no display (none, or a server that does not answer within ui::kDisplayAnswerWait) or
// lost it while it ran (a line on the standard error names it; the engine is cancelled and the
// shut-down runs as usual); kNoThreadExitCode when a window run had no room for its threads
// (the window's toolkit, or the install's worker: the process limit); platform::kUnusableRootExitCode (platform/machine/
// machine_root_check.h) when the machine root cannot be used, checked before start-up. A stop
// signal (SIGTERM, SIGINT, SIGHUP) ends the run the same orderly way and then the process by that
// signal (stop_signal.h): it has no exit code.
//
// Configuration: WinMain takes the process-wide GlobalConfig and hands it to Initialize, the
// front end and the engine; nothing below start-up asks for it. Initialize also hands the
// reporting side the installer parameters of its usage events.
//
// Threads: everything here runs on the main thread, except ReportEnvStatus, which WinMain runs
// on a thread of its own that shut-down waits for.
#pragma once

#include <chrono>
#include <string>

#include "platform/resources/resources.h"
#include "src/global_config/global_config.h"
#include "src/wrapper/install_window.h"

namespace mirolan {

inline constexpr char kInstallerExecutable[] = "MirolanInstaller.exe";
inline constexpr wchar_t kFirewallRuleName[] = L"Mirolan Installer";
inline constexpr int kRefusedStartErrorCode = 101;
inline constexpr int32_t kInstallerClientId = 10008;
// Exit code of a window run (install modes 0 and 1) without a display (sysexits' "service
// unavailable"); nothing was installed.
inline constexpr int kNoDisplayExitCode = kNoWindowExitCode;
// Exit code of a run that a limit of the process (threads, ulimit -u; open files, ulimit -n;
// memory) left no room to run: a window run without room for its threads, or a start whose
// single-instance check found no room for its mutex. Nothing was installed.
inline constexpr int kNoRoomExitCode = kNoThreadExitCode;
// What the registry calls of an early end (a stop signal, a lost display) may wait in all for
// locks other processes hold (platform::RegLimitLockWaits), from the moment the end begins.
inline constexpr std::chrono::milliseconds kEarlyEndRegistryWait{3000};

// The whole run; returns the process exit code. Only `instance` is used.
int WinMain(platform::HMODULE instance, platform::HMODULE previous_instance,
            const char* command_line, int show_command);

// True: go on and install. False: leave (another instance runs, a newer installer took over,
// or a stop signal was taken by the end of the self-update step, which a stop cuts short).
// Fills `config` (GlobalConfig::Init); a refused start records its error code in its run state.
bool Initialize(platform::HMODULE instance, GlobalConfig& config);

// Safe after Initialize returned either value. What it could not take back (the firewall rule,
// besides what the engine noted in `run`) it logs and leaves in Boot().left_behind.
void Uninitialize(RunState& run);

// Writes the machine id (UTF-8) as "svid" under the product's Env key in HKLM, then in HKCU
// whatever the first write gave. Failures are ignored.
void SaveSvid(const std::string& machine_id);

// Sends one "env_status" event with the host's virtualisation facts.
void ReportEnvStatus(const std::string& source);

// Removes the temporary "install-resources" folder with everything in it; failures ignored.
void ClearInstallResources();

}  // namespace mirolan
