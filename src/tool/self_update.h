// Self-update: before anything is shown, the installer asks the back end's downloader-policy
// service whether a newer installer should do the work instead; if so it downloads that
// installer, starts it with the one switch "disable-self-update" and start-up ends.
//
// Start-up calls, on the main thread and only when "disable-self-update" is not set:
// IsNeedSelfUpdate(config), then Update() and, only when that succeeded, RunNewInstaller().
// Each blocks until its exchange or program start is done. None of them writes the error
// record: every failure is a false (with a log line where noted) and start-up goes on.
//
// A stop (start-up hands in the process's stop flag) ends the exchange under way soon after it
// is set (within about a second): the request counts as failed without its fallback, a
// download is dropped with the log line "self update stopped, the download is dropped", and
// nothing is started. A stop and the start of the newer installer never pass each other: a stop
// taken before the start refuses it (the download is dropped); from the start on, every stop
// signal this process receives is passed on to the newer installer (platform::LaunchOptions::
// pass_stop_on), which ends in order, and the end of this run waits for it
// (WaitForNewerInstaller).
//
// Safe handling of the downloaded program (self_update_download.h): only http and https URLs
// are taken from the reply; the file is a new file in a private folder of its own, made
// executable only after its whole body arrived, and it is run only when it came over https
// (plain http only with MIROLAN_ALLOW_INSECURE_HTTP=1, for the loopback demo and tests).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/global_config/global_config.h"

namespace mirolan {

// The "data" member of the policy reply; all four members are required.
struct DownloaderPolicy {
  int need_update = 0;  // 1: the newer installer is to be used
  int policy_id = 0;
  int supply_id = 0;
  std::string download_url;
};

// Asks the service about the installer `config` describes (libcurl, then the fallback
// transport). True when "msg" is exactly
// "SUCCESS", "data" is a complete policy, "need_update" is 1 and the URL is http or https.
// Keeps the reply's URL for Update (also when no update is needed).
// Log lines: "http request fail, error_code: {}, http_code: {}" when both transports failed;
// "json parse fail, message: {}" for a reply that is not JSON, lacks "msg" or "data", or has a
// member of the wrong type; "refused download url: {}" for a URL of another kind.
bool IsNeedSelfUpdate(const GlobalConfig& config, const std::atomic<bool>* stop = nullptr);

// Downloads the kept URL into a new file "mirolan_installer_<0..9999>.exe" in a new private
// folder of the temporary folder (libcurl, then the fallback transport), claimed while the
// download runs (self_update_download.h), so that what a killed run leaves is cleared by the
// next one. False, with nothing left on disk, when the URL may not be run ("refused insecure
// download url: {}"), both transports failed ("http download fail, error_code: {}, http_code:
// {}") or `stop` was set.
bool Update(const std::atomic<bool>* stop = nullptr);

// Starts the file Update completed with the arguments `--disable-self-update 1` (the command
// line `--disable-self-update "1" `) and does not wait for it. It runs from its folder with this
// process's standard streams: it carries the run on, so what it says reaches whoever reads this
// run's output, and a reader of that output (`installer | cat`) sees the end of the install, not
// of the hand-over. True when it started; false when there is no completed download or the file
// could not be started: "start <file> fail, error <Win32 error>: <cause>" is logged (1223 when a
// stop came first) and the downloaded file is removed.
bool RunNewInstaller();

// How the newer installer RunNewInstaller started has ended.
struct NewerInstallerEnd {
  pid_t pid = 0;
  bool ended = false;  // false: still running when the wait ran out
  int exit_code = 0;   // its exit code, 128 + the signal when a signal ended it
  int signal = 0;      // the signal that ended it, 0 when it exited
};

// Waits at most `bound` for the newer installer to end (for a stop passed on to it); nothing
// when none was started.
std::optional<NewerInstallerEnd> WaitForNewerInstaller(std::chrono::milliseconds bound);

// The request body, compact JSON with members in order: "env_info" (GetEnvInfo), "report_data"
// and "version" (GlobalConfig's install_source_stripped_ and version_), both as strings.
std::string BuildPolicyRequest(const std::string& report_data, const std::string& version);

// The URL of the last good reply and the path of the last download (empty until set); they
// live until process exit. For logs and tests.
const std::string& SelfUpdateUrl();
const std::filesystem::path& SelfUpdateFile();

}  // namespace mirolan
