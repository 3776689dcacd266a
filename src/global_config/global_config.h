// The installer's one record of what it was told and what it derived: the command-line options,
// the install description (the JSON given with "from-source", else the one appended to the
// installer file behind its 40-byte trailer), the install, data and component folders, and the
// run state shared by the install engine and the front ends (cancel flag, card shown, error
// record, exit code).
//
// Life: the process-wide instance is built during static initialisation, before main: its
// constructor sets the defaults, declares the options and parses the process's argument vector.
// Init() runs once at start-up, after Logger::Open and ProductEnv::Init. Precedence of values:
// command line over install JSON over the defaults below.
//
// Threads: the plain members are written only by the constructor and Init (main thread, before
// other threads start) and read-only afterwards. Members that the engine, the front ends and IPC
// dispatch threads change while the installer runs are atomics, or private behind `state_mutex_`
// with accessors.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "src/global_config/cmdline.h"

// How the store is started at the end.
enum class PullupType : int { kNone = 0, kNormal = 1, kSilent = 2 };

struct CarouselImage {
  int state = 0;
  std::string url;
  std::wstring local_path;
};

// The last failure: its code becomes the process exit code.
struct ErrorRecord {
  int error_code = 0;
  std::array<int, 4> detail_codes{};
  std::array<std::string, 3> error_messages;
};

// 100-ns ticks, the unit of the installer's durations and time stamps.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using TickTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

class GlobalConfig {
 public:
  // The process-wide instance: argument vector and installer file of the running process.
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

  // Adds one CarouselImage {0, url, empty} per URL, in order.
  void AppendCarouselImages(const std::vector<std::string>& urls);
  std::vector<CarouselImage> carousel_images() const;
  // Fills in a picture once it was fetched; false for an index out of range.
  bool UpdateCarouselImage(size_t index, int state, const std::wstring& local_path);

  // The error record. RecordError replaces the whole record; SetErrorCode changes only the code.
  void RecordError(int code, std::array<int, 4> detail_codes = {},
                   std::array<std::string, 3> error_messages = {});
  void SetErrorCode(int code);
  int error_code() const;
  ErrorRecord error_record() const;

  // Texts changed while the installer runs.
  std::string main_version() const;
  void set_main_version(std::string version);
  std::string experiment_id() const;
  void set_experiment_id(std::string id);
  std::string current_component() const;
  void set_current_component(std::string name);

  const cmdline::parser& cmd_parser() const { return cmd_parser_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::filesystem::path& installer_file() const { return installer_file_; }

  // --- Run state, shared between threads.
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> agreement_selected_{false};
  std::atomic<bool> create_start_menu_link_{true};
  std::atomic<int> ui_state_{0};          // 0 start, 1 custom options open, 2 installing, 3 done
  std::atomic<int> install_priority_{0};  // JSON "install_priority"; the window may change it
  std::atomic<int> auto_start_market_{1};
  std::atomic<int> create_desktop_link_{1};
  std::atomic<Ticks> install_duration_{Ticks{0}};
  std::atomic<TickTime> install_start_{TickTime{}};

  // --- Set by the constructor and Init only.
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

  mutable std::mutex state_mutex_;
  ErrorRecord error_;                            // guarded by state_mutex_
  std::string main_version_;                     // guarded by state_mutex_
  std::string experiment_id_;                    // guarded by state_mutex_
  std::string current_component_;                // guarded by state_mutex_
  std::vector<CarouselImage> carousel_images_;   // guarded by state_mutex_

  std::once_flag installed_once_;
  bool installed_ = false;  // written once under installed_once_
};

// Set when the process-wide instance is built, during static initialisation.
extern GlobalConfig* const g_global_config;
