// The install engine: the whole installation flow, from the component-info request to the
// removal of the downloaded data, reporting to the front end through IInstallNotify.
//
// InstallMain, in order: "start" notice; the start toast when the configuration asks for it
// (show_install_tips_); app-install status "INIT"; the component-info request
// (RequestCompInfo); the downloads (Download, "active" progress); statuses "complete" and
// "BeginInstall"; the in-progress mark, "InstallPath" and "MirolanData" under the product key
// (SetPreRegistry); "Installing"; the archive library (ReleaseLib); per component extraction,
// key files and setup program (InstallComps, "install" notices); "Version" and "ExperimentId"
// (SetPostRegistry); the uninstall entry and URL scheme (WriteUninstallInfo); the store's
// auto-start switches; "Installed"; the OEM counter; the in-progress mark cleared; "complete"
// notice and removal of the data folder (DeleteInstallData). A failed step ends the flow
// through InstallError: status "error" while downloading, "InstallError" afterwards, the whole
// product key deleted (a failed deletion is logged and leaves the mark), the "error" notice,
// and the run state's error code (the exit code) returned. Exit codes: 1 request failed over both
// transports, 2 download failed over both, 3 setup program, 4 registry, 5 extraction, 6 reply
// unusable, 7 MD5 mismatch, 8 library not written, 9 expected file missing.
//
// Ownership: the front end owns the engine; the engine owns its one downloader, created by the
// first download and kept until the engine goes. It reads the configuration it is given and
// writes the run state it is given (versions, current component, start and duration, error
// record).
//
// Threads: InstallMain runs once, on the engine thread. Cancel, Pause and Resume may come from
// any thread while it runs (the front end sets the run state's cancelled_ before Cancel). Cancel
// stops only a download in progress, which then fails with code 9 after about five seconds; a
// download that starts once cancelled_ is set (the cancel came during the component-info
// request) is stopped as it starts, the same way. Install steps already under way run to their
// end, silently, and the data folder stays.
// "download" notices and "active" updates come from the downloader's progress thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/impl/install_impl.h"

namespace surge {
class Surge;
}

namespace mirolan {

class Install : public InstallImpl {
 public:
  // Engine states.
  static constexpr int kIdle = 0;
  static constexpr int kDownloading = 1;
  static constexpr int kInstalling = 2;
  static constexpr int kFinished = 3;

  // Makes sure libcurl is initialised for the process (once; released at process exit).
  Install(const GlobalConfig& config, RunState& run, std::shared_ptr<IInstallNotify> notify);
  // Stops a download still running.
  ~Install() override;

  // Shows the start toast (title, text). The engine does not know how toasts are shown: start-up
  // hands it the front ends' toast; without one (tests, or none handed in) no toast is shown.
  using ToastFunction = std::function<void(const std::wstring& title, const std::wstring& text)>;
  // Set before InstallMain runs.
  void SetToast(ToastFunction toast) { toast_ = std::move(toast); }

  int InstallMain() override;
  // Stops a running download: only once the flow has started and while a run is active;
  // returns after the run has ended.
  void Cancel() override;
  void Pause() override;
  void Resume() override;
  int InstallError(int code, std::string_view message) override;
  // Throttled (ProgressThrottle): "download" notice with the whole-install percent and
  // "active" update with the component's percent and the whole-install byte counts.
  void OnProgress(double percent, unsigned long long size, ComponentType type) override;
  // The "install" notice with the component's type and the number of selected components.
  void OnInstallStep(size_t index, ComponentType type) override;

  // The component-info request over libcurl, then the fallback transport; fills the selected
  // components and their total size, the main version and experiment id. False with code 1
  // (both transports failed) or 6 (reply unusable, or no component at all; the rule it broke
  // is then kept for the log, see reply_problem_).
  bool RequestCompInfo();
  // Makes the data folder and its component folder private (platform/base/private_folder.h:
  // a link or another user's folder there is refused, code 2), then reuses or downloads every
  // selected package and checks its MD5. False with code 2, 7 or 9.
  bool Download();
  // One package: the segmented downloader, the fallback transport when that fails, then the
  // wait for the file.
  bool DoDownload(const std::filesystem::path& path, const Component& component);

  // Registry steps of the flow.
  bool SetPreRegistry();
  bool SetPostRegistry();
  void WriteUninstallInfo();
  static bool WriteUninstallEntry(std::wstring_view name, std::wstring_view uninstall_string,
                                  std::wstring_view icon, std::wstring_view display_name,
                                  std::wstring_view display_version,
                                  std::wstring_view publisher);
  void WriteStoreSwitches();
  // Deletes the in-progress mark (ProductEnv::SetInstallInProgress) after the last registry
  // step; a failure is logged.
  void EndInstallInProgress();
  bool InstallComps();

  int state() const { return state_.load(); }
  uint64_t total_size() const { return total_size_.load(); }
  uint64_t done_size() const { return done_size_.load(); }
  const std::vector<Component>& components() const { return components_; }

 private:
  void NotifyStart();
  void ShowStartToast();
  void DeleteInstallData();
  std::shared_ptr<surge::Surge> Downloader();

  ToastFunction toast_;
  // Why the component-info reply was unusable, in words; empty otherwise. Engine thread only.
  std::string reply_problem_;
  std::atomic<int> state_{kIdle};
  std::atomic<uint64_t> total_size_{0};
  // Grows once per proven package, while no run is active; read by the progress thread.
  std::atomic<uint64_t> done_size_{0};
  // The MD5 that DoDownload took of its package while the downloader brought it, for Download's
  // check; nothing when the package is to be read. Engine thread only.
  std::optional<std::string> package_md5_;
  // Created by the first download; Cancel, Pause and Resume take their own reference.
  std::mutex downloader_mutex_;
  std::shared_ptr<surge::Surge> downloader_;  // guarded by downloader_mutex_
};

}  // namespace mirolan
