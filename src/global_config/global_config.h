// The installer's one record of what it was told and what it derived: the command-line options,
// the install description (the JSON given with "from-source", else the one appended to the
// installer file behind its 40-byte trailer), the install, data and component folders and the
// user's choices in the window; with it, the run state that the install engine and the front
// ends share while the installer runs (RunState: cancel flag, card shown, error record and exit
// code, durations, versions learnt from the back end).
//
// Life: the process-wide instance is built during static initialisation, before main: its
// constructor sets the defaults, declares the options and parses the process's argument vector.
// Init() runs once at start-up, after Logger::Open and ProductEnv::Init. Precedence of values:
// command line over install JSON over the defaults below.
//
// Who reaches it: only start-up asks for the process-wide instance and hands it down. The front
// ends get it writable (the window turns the user's choices into settings before the engine
// starts); the engine and the tools read it through const references, and the engine writes
// only the run state, which it is handed on its own. Tests and tools build their own instances.
//
// Threads: the plain members are written only by the constructor and Init (main thread, before
// other threads start) and read-only afterwards. The window's choices are atomics, written by
// the front end on the main thread; the run state guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "src/global_config/cmdline.h"
#include "src/global_config/run_state.h"

namespace mirolan {

// How the store is started at the end.
enum class PullupType : int { kNone = 0, kNormal = 1, kSilent = 2 };

class GlobalConfig {
 public:
  // The process-wide instance: argument vector and installer file of the running process.
  // Start-up's alone (see above).
  static GlobalConfig& Instance();

  // A configuration over a given argument vector (argv[0] is the program) and installer file
  // (the file whose trailer holds the install JSON), for tests and tools.
  GlobalConfig(std::vector<std::string> args, std::filesystem::path installer_file);
  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Start-up: InitInstallConfig, InitPaths, ParseCmd; on a first install also stores the
  // channel id (kept when one is stored), the client type and the install JSON in the registry
  // (failures ignored).
  void Init();
  void InitInstallConfig();
  void ReadInstallConfig();
  void InitPaths();
  void ParseCmd();

  // ProductEnv::IsInstalled(), asked once per instance and kept.
  bool IsAlreadyInstalled();

  // What changes while the installer runs.
  RunState& run_state() { return run_state_; }
  const RunState& run_state() const { return run_state_; }

  const cmdline::parser& cmd_parser() const { return cmd_parser_; }
  // Why the install JSON was not used (the parser's text), empty when it was; set by Init.
  const std::string& install_source_error() const { return install_source_error_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::filesystem::path& installer_file() const { return installer_file_; }

  // --- The user's choices in the window: install JSON and command line first, then the front
  // end, on the main thread before the engine starts (install_priority_ also afterwards).
  std::atomic<bool> agreement_selected_{false};
  std::atomic<bool> create_start_menu_link_{true};
  std::atomic<int> install_priority_{0};  // JSON "install_priority"
  std::atomic<int> auto_start_market_{1};
  std::atomic<int> create_desktop_link_{1};

  // --- Set by the constructor and Init; only install_dir_ is a choice of the window too, taken
  // before the engine starts.
  wchar_t install_drive_letter_ = 0;  // the solid-state drive chosen for install_dir_, or 0
  int app_type_ = 0;
  int install_mode_ = 0;  // 0 window, 1 window that starts by itself, 2 silent
  int pullup_type_ = static_cast<int>(PullupType::kNormal);  // PullupType
  int app_pullup_type_ = 0;
  bool show_install_tips_ = false;
  bool disable_self_update_ = false;
  bool full_install_ = false;
  uint32_t channel_id_ = 3000;
  int build_id_ = 0;
  int client_type_ = -1;
  int show_tray_icon_ = 1;
  std::string client_pseudo_protocol_;
  std::string app_id_;
  std::string app_param_;
  std::string display_name_;
  std::string version_;
  std::string install_source_;           // the install JSON text, stored as "InstallSource"
  std::string install_source_stripped_;  // the text sent with usage events
  std::string source_trace_;
  std::vector<wchar_t> ssd_drive_letters_;
  std::wstring component_dir_;
  std::wstring install_dir_;
  std::wstring data_dir_;

 private:
  GlobalConfig();

  std::vector<std::string> args_;
  std::filesystem::path installer_file_;
  cmdline::parser cmd_parser_;
  std::string install_source_error_;

  RunState run_state_;

  std::once_flag installed_once_;
  bool installed_ = false;  // written once under installed_once_
};

// Set when the process-wide instance is built, during static initialisation. Start-up reaches
// the instance through it and hands it on; nothing below start-up reads it.
extern GlobalConfig* const g_global_config;

}  // namespace mirolan
