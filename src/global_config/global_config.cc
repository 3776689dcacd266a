/*
 * Gathers the installer's settings into one GlobalConfig: the constructor parses the argument
 * vector, and Init then fills the fields in three steps. InitInstallConfig takes the install JSON
 * from "from-source" or, failing that, from the trailer that ReadInstallConfig reads. InitPaths
 * picks the drives and folders. ParseCmd lets command-line options override what the JSON set. The
 * order of those calls is what gives the command line precedence. On a first install, Init also
 * stores some results in the registry.
 */
#include "src/global_config/global_config.h"

#include <exception>
#include <optional>

#include <fmt/xchar.h>
#include <nlohmann/json.hpp>

#include "common/env/product_env.h"
#include "common/log/log_excerpt.h"
#include "common/log/logger.h"
#include "common/sysinfo/disk_drive_map.h"
#include "common/sysinfo/drive_choice.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/base/ascii.h"
#include "platform/base/json_text.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_table.h"
#include "platform/process/self_process.h"
#include "src/global_config/install_config.h"
#include "src/global_config/install_trailer.h"

namespace mirolan {
namespace {

// A solid-state drive becomes the program drive only with more than this many whole GiB free.
constexpr uint64_t kMinSsdFreeGib = 20;

// Returns an empty string when the Windows-style path has no native equivalent, so every folder
// built from it may be empty.
std::wstring NativeFolder(const std::wstring& windows_path) {
  const auto native = platform::NativePathFromWindows(windows_path);
  return native ? platform::WideFromPath(*native) : std::wstring();
}

}  // namespace

// A function-local static is built on first call, so g_global_config gets a fully constructed
// object whatever order other translation units initialise in.
GlobalConfig& GlobalConfig::Instance() {
  static GlobalConfig config;
  return config;
}

// The process-wide instance is built during static initialisation, so the command line is
// parsed before main runs.
GlobalConfig* const g_global_config = &GlobalConfig::Instance();

// Delegates to the test constructor with the running process's own argv and executable, so both
// paths share one parsing routine.
GlobalConfig::GlobalConfig() : GlobalConfig(platform::SelfArgv(), platform::SelfExePath()) {}

GlobalConfig::GlobalConfig(std::vector<std::string> args, std::filesystem::path installer_file)
    : args_(std::move(args)), installer_file_(std::move(installer_file)) {
  // Only declarations and the parse happen here; the values are copied into fields later, by
  // ParseCmd and InitInstallConfig, so a default set by Init is never overwritten by the
  // constructor.
  cmd_parser_.add<uint64_t>("force-channel");
  for (const char* name : {"mode", "pullup-type", "show-install-tips", "disable-self-update",
                           "full-install", "auto-start-market", "client-type",
                           "create-desktop-link", "show-tray-icon"}) {
    cmd_parser_.add<int>(name);
  }
  cmd_parser_.add<std::string>("from-source");
  // Every option is declared required, so options not given leave "need option" texts behind;
  // those, undefined options and bad values only leave the option unset.
  cmd_parser_.parse(args_);
}

// InitInstallConfig must come before ParseCmd: the JSON first writes fields such as install_mode_
// and pullup_type_, then any option given on the command line replaces them.
void GlobalConfig::Init() {
  InitInstallConfig();
  InitPaths();
  ParseCmd();
  Logger::Instance().Log("install version: {}", version_);
  // An existing install skips the registry writes, so a re-run leaves the stored channel, client
  // type and InstallSource as they were.
  if (IsAlreadyInstalled()) return;

  Logger::Instance().Log("set channel id: {}", channel_id_);
  ProductEnv& env = ProductEnv::Instance();
  // None of these stops the install, but a value that could not be written (a store locked
  // by another process past its bound, a denied key) is named in the log.
  if (!env.SetChannelId(channel_id_)) Logger::Instance().Log("write registry fail: ChannelId");
  if (!env.SetClientType(client_type_)) Logger::Instance().Log("write registry fail: ClientType");
  // install_source_ is written after InitInstallConfig, so the stored text is the copy with the
  // store URL already removed.
  if (!utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, env.RegistryKey(0), L"InstallSource",
                             utils::Utf8ToWide(install_source_)))
    Logger::Instance().Log("write registry fail: InstallSource");
}

void GlobalConfig::InitInstallConfig() {
  // A "from-source" option replaces the trailer entirely: ReadInstallConfig is not called, even
  // when the installer file carries a description.
  if (cmd_parser_.exist("from-source")) {
    // The round trip through wide text repairs invalid UTF-8 the way the rest of the program
    // will read it.
    install_source_ =
        utils::WideToUtf8(utils::Utf8ToWide(cmd_parser_.get<std::string>("from-source")));
    install_source_stripped_ = install_source_;
  } else {
    // On any trailer failure install_source_ stays as constructed (empty), and the parse below
    // records why that text was not used.
    ReadInstallConfig();
  }
  // Reset before parsing so a failed parse still leaves create_desktop_link_ at 1.
  create_desktop_link_ = 1;
  Logger::Instance().Log("install source: {}", LogExcerpt(install_source_));

  InstallConfig config;
  bool parsed = false;
  // On failure every field below keeps its header default, which is not always the same as the
  // value a missing key gives. For example, a failed parse leaves channel_id_ at 3000 and
  // client_type_ at -1. A valid "{}" gives 0 and 1, because InstallConfig's own channel_id already
  // holds 0.
  try {
    platform::ParseOutsideJson(install_source_, true).get_to(config);
    parsed = true;
  } catch (const std::exception& e) {
    install_source_error_ = e.what();
    Logger::Instance().Log("parse install json failed: {} raw: {}", LogExcerpt(e.what()),
                           LogExcerpt(install_source_));
  }

  if (parsed) {
    app_id_ = config.app_id.value_or("");
    app_type_ = config.app_type.value_or(0);
    install_priority_ = config.install_priority.value_or(0);
    source_trace_ = config.source_trace.value_or("");
    app_param_ = config.app_param.value_or("");
    build_id_ = config.build_id.value_or(0);
    channel_id_ = static_cast<uint32_t>(config.channel_id.value_or(0));
    display_name_ = config.display_name.value_or("");
    install_mode_ = config.install_mode.value_or(0);
    pullup_type_ = config.pullup_type.value_or(1);
    app_pullup_type_ = config.app_pullup_type.value_or(0);
    client_type_ = config.client_type.value_or(1);
    auto_start_market_ = config.auto_start_market.value_or(1);
    create_desktop_link_ = config.create_desktop_link.value_or(1);
    show_tray_icon_ = config.show_tray_icon.value_or(1);
    client_pseudo_protocol_ = config.client_pseudo_protocol.value_or("");
    version_ = config.version.value_or("1.0.0.0");
    run_state_.set_main_version(config.mirolan_main_version.value_or("1.0.0.0"));
    if (config.carousel_image_url) run_state_.AppendCarouselImages(*config.carousel_image_url);
  }

  // The store URL is handed on separately; the copies that are stored and reported lose its
  // first occurrence.
  if (!client_pseudo_protocol_.empty()) {
    const size_t at = install_source_.find(client_pseudo_protocol_);
    if (at != std::string::npos) {
      install_source_.erase(at, client_pseudo_protocol_.size());
      install_source_stripped_ = install_source_;
    }
  }
}

void GlobalConfig::ReadInstallConfig() {
  const TrailerResult trailer = ReadInstallTrailer(installer_file_);
  // Each failure only logs and returns, leaving install_source_ untouched; the statuses are tried
  // in the reader's own order, so only the first failing check is named.
  switch (trailer.status) {
    case TrailerStatus::kOk:
      install_source_ = trailer.json;
      install_source_stripped_ = trailer.json;
      return;
    case TrailerStatus::kSizeFailed:
      Logger::Instance().Log("GetFileSizeEx failed.");
      return;
    case TrailerStatus::kMagicReadFailed:
      Logger::Instance().Log("ReadFile read magic block failed.");
      return;
    case TrailerStatus::kBadMagic:
      Logger::Instance().Log("compare magic failed.");
      return;
    case TrailerStatus::kJsonReadFailed:
      Logger::Instance().Log("ReadFile failed.");
      return;
    case TrailerStatus::kMd5Mismatch:
      Logger::Instance().Log("install json md5 mismatch");
      return;
  }
}

void GlobalConfig::InitPaths() {
  // FindSsdDrives must run before ssd_letters() is read, since the letter list is filled by that
  // search.
  DiskDriveMap disks;
  const SsdDrive best_ssd = disks.FindSsdDrives();
  ssd_drive_letters_ = disks.ssd_letters();

  const wchar_t data_letter = ChooseDataDrive().letter;
  wchar_t program_letter = data_letter;
  install_drive_letter_ = 0;
  // The comparison is strict: an SSD with exactly 20 GiB free keeps the program on the data drive.
  // For example, D: with 25 GiB free and C: as data drive gives install_dir_ on D: and data_dir_
  // on C:.
  if (best_ssd.letter != 0 && best_ssd.free_gib > kMinSsdFreeGib) {
    program_letter = best_ssd.letter;
    install_drive_letter_ = best_ssd.letter;
  }

  install_dir_ = NativeFolder(
      fmt::format(L"{}:\\Program Files\\{}\\{}", program_letter, L"Zorvane", L"Mirolan"));
  data_dir_ = NativeFolder(fmt::format(L"{}:\\{}", data_letter, L"MirolanData"));
  // When data_dir_ could not be mapped, component_dir_ is left empty rather than built from an
  // empty path.
  component_dir_ = data_dir_.empty()
                       ? std::wstring()
                       : platform::WideFromPath(platform::PathFromWide(data_dir_) / "Component");
}

void GlobalConfig::ParseCmd() {
  if (cmd_parser_.exist("force-channel")) {
    const uint32_t origin = channel_id_;
    // The value is parsed as 64 bits and cut to 32, so anything above 4294967295 wraps. For
    // example, 4294967297 becomes 1.
    channel_id_ = static_cast<uint32_t>(cmd_parser_.get<uint64_t>("force-channel"));
    Logger::Instance().Log("[ForceChannel][Origin]:{} [Force]: {}", uint64_t{origin}, channel_id_);
  }
  if (cmd_parser_.exist("pullup-type")) pullup_type_ = cmd_parser_.get<int>("pullup-type");

  bool silent_switch = false;
  // argv[0] is skipped, and "/S" matches in any letter case anywhere in the arguments. So "setup
  // --mode=2 /s" ends with install_mode_ 1, and the silent switch wins over "mode".
  for (size_t i = 1; i < args_.size(); ++i) {
    if (platform::EqualsNoCase(args_[i], "/S")) silent_switch = true;
  }
  if (silent_switch) {
    install_mode_ = 1;
  } else if (cmd_parser_.exist("mode")) {
    install_mode_ = cmd_parser_.get<int>("mode");
  }

  // Any non-zero integer counts as true for these three flags; the other int options keep their
  // exact value.
  if (cmd_parser_.exist("show-install-tips"))
    show_install_tips_ = cmd_parser_.get<int>("show-install-tips") != 0;
  if (cmd_parser_.exist("disable-self-update"))
    disable_self_update_ = cmd_parser_.get<int>("disable-self-update") != 0;
  if (cmd_parser_.exist("full-install"))
    full_install_ = cmd_parser_.get<int>("full-install") != 0;

  if (cmd_parser_.exist("auto-start-market"))
    auto_start_market_ = cmd_parser_.get<int>("auto-start-market");
  if (cmd_parser_.exist("client-type")) client_type_ = cmd_parser_.get<int>("client-type");
  if (cmd_parser_.exist("create-desktop-link"))
    create_desktop_link_ = cmd_parser_.get<int>("create-desktop-link");
  if (cmd_parser_.exist("show-tray-icon")) show_tray_icon_ = cmd_parser_.get<int>("show-tray-icon");

  Logger::Instance().Log("[PullupType]: {} [InstallMode]: {}", pullup_type_, install_mode_);
}

bool GlobalConfig::IsAlreadyInstalled() {
  // std::call_once makes the first caller, from any thread, do the lookup; later calls, including
  // the one in Init, reuse the kept answer.
  std::call_once(installed_once_, [this] { installed_ = ProductEnv::Instance().IsInstalled(); });
  return installed_;
}

}  // namespace mirolan
