// The install engine's base: the installation steps that need no network, shared by the
// engine `Install` (the flow and the network steps) and written against the run state's error
// record, which becomes the process exit code.
//
// Steps here: the archive library written out of the program's resources (ReleaseLib), the
// extraction of a component package (UnzipComponent), the wait for the store application's key
// files (CheckMainComponentFiles), the component's setup program (ExecuteSetup) and the wait
// for files to appear (WaitForFileLanded). Each returns false after it recorded its failure:
//   8  the library file could not be written   detail 0 = Win32 error, message 0 = "7za.dll"
//   5  an extraction attempt failed            detail 0 = the archive library's code
//   3  the setup program failed                detail 0 = its exit code or start error
//   9  a file did not appear in time           message 0 = the file's bare name
// Entries of the error record that a step does not name keep their values.
//
// Ownership: the front end owns the engine; the engine keeps only a weak reference to the
// front end, and references to the configuration and the run state, which start-up (or a test)
// owns and which outlive it. The engine reads the configuration and writes only the run state.
// Threads: the steps run on the engine thread and block it (the file wait for about
// five seconds, the setup program without limit); Cancel, Pause and Resume may come from other
// threads while InstallMain runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/env/component_type.h"
#include "src/global_config/global_config.h"
#include "src/impl/component.h"

namespace mirolan {

class IInstallNotify;
struct NotifyMessage;

class InstallImpl {
 public:
  // Keeps a weak reference to the front end; lib_path_ is the "install-resources" temporary
  // folder joined with "7za.dll".
  InstallImpl(const GlobalConfig& config, RunState& run, std::shared_ptr<IInstallNotify> notify);
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // Runs the whole installation on the calling thread; 0 or the error code.
  virtual int InstallMain() = 0;
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // The failure path: logs `message`, marks the engine failed, deletes the product key, records
  // `code` unless it is -1 (which keeps the failing step's code), sends the "error" notice and
  // returns the error code.
  virtual int InstallError(int code, std::string_view message);
  // Download progress and the start of one component's installation; nothing here.
  virtual void OnProgress(double percent, unsigned long long size, ComponentType type);
  virtual void OnInstallStep(size_t index, ComponentType type);

  // Writes resource "CUSTOM" 103 of the running program to lib_path_ (replacing a file there)
  // and waits for it to be there.
  bool ReleaseLib();
  // Extracts component_dir_ + "<name>.7z" into `folder`, which is removed with all its content
  // first; up to three attempts, one right after the other. Every failed attempt records 5,
  // also when a later one succeeds, and its output is removed at once. A package whose items
  // declare more than the ceiling (MIROLAN_MAX_EXTRACT_MIB, default 64 GiB) or than the
  // folder's file system has free is refused before anything is written, and an extraction
  // stops once it would write more than the items declare. A component name that is not one
  // plain file name (component.h) is refused at once with 5 and ERROR_INVALID_NAME: the name
  // comes from the back end and must not lead outside the component folder.
  bool UnzipComponent(const Component& component, const std::wstring& folder);
  // For the store application only: waits for its launcher, uninstaller and icon in `folder`.
  // True at once for every other type.
  bool CheckMainComponentFiles(const Component& component, const std::wstring& folder);
  // Runs `folder` + "Setup.exe" with the link switches the configuration asks for and waits
  // for it to end; true only for exit code 0.
  bool ExecuteSetup(const std::wstring& folder);
  // True once everything in `paths` exists: checks, then up to five sleeps of one second each
  // followed by a check. An empty list is true at once.
  bool WaitForFileLanded(const std::vector<std::wstring>& paths);

  const std::wstring& lib_path() const { return lib_path_; }
  bool ok() const { return ok_; }

  // Test seam: replaces the one-second sleep of WaitForFileLanded (a test counts the sleeps or
  // makes a file appear during one). Set before the engine runs.
  using SleepFunction = std::function<void(std::chrono::steady_clock::duration)>;
  void SetSleepForTest(SleepFunction sleep) { sleep_ = std::move(sleep); }

 protected:
  // Hands `message` to the front end on the calling thread, unless the installation was
  // cancelled or the front end is gone.
  void Notify(const NotifyMessage& message);
  // The "error" notice, with the install duration taken first.
  void NotifyError();

  const GlobalConfig& config_;
  RunState& run_;
  bool ok_ = true;
  // Set by the start notice on the engine thread; Cancel reads it from other threads.
  std::atomic<bool> started_{false};
  std::vector<Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  std::wstring lib_path_;

 private:
  SleepFunction sleep_;
};

}  // namespace mirolan
