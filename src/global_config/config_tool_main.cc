// mirolan-config: shows what the installer makes of its command line and install description in
// the machine root $MIROLAN_ROOT, running the installer's own configuration steps (product
// environment, install description, paths, options) and printing the result, the product's
// registry values and the values a first install would store, as JSON. It stores none of them.
//
//   mirolan-config [installer options...]        e.g. /S --force-channel=9 --from-source={...}
//   mirolan-config append-trailer PROGRAM DESCRIPTION OUTPUT
//   mirolan-config read-trailer PROGRAM
//   mirolan-config --help | --version
//
// Without "from-source" the install JSON is read from this program's own trailer, so a copy of
// it with a trailer appended behaves as a distributed installer would.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/env/build_version.h"
#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/machine_root_check.h"
#include "src/global_config/cmdline_errors.h"
#include "src/global_config/config_tool_trailer.h"
#include "src/global_config/global_config.h"

namespace {

constexpr char kUsage[] =
    "usage: mirolan-config [installer options...]\n"
    "       mirolan-config append-trailer PROGRAM DESCRIPTION OUTPUT\n"
    "       mirolan-config read-trailer PROGRAM\n"
    "\n"
    "With installer options: runs the installer's configuration steps in $MIROLAN_ROOT and\n"
    "prints the options, install description, paths, the product's registry values and the\n"
    "values a first install would store (\"would_store\") as JSON. None of them is stored;\n"
    "as the installer's start-up does, it makes a missing machine root (folders and an empty\n"
    "registry store) and appends its steps' lines to the installer's log.\n"
    "Installer options: --mode, --pullup-type, --show-install-tips, --disable-self-update,\n"
    "--full-install, --auto-start-market, --client-type, --create-desktop-link,\n"
    "--show-tray-icon, --force-channel, --from-source (as --name=value or --name value), /S.\n"
    "\n"
    "append-trailer: writes OUTPUT, a new file: PROGRAM (without the install description it\n"
    "may carry) followed by the install description in the file DESCRIPTION and its trailer,\n"
    "so OUTPUT is a distributed installer. Refused: a PROGRAM or DESCRIPTION that cannot be\n"
    "read or is no regular file (a folder, a FIFO, a device), a DESCRIPTION larger than\n"
    "1 MiB or one the installer cannot parse (or no JSON object), an OUTPUT that exists.\n"
    "PROGRAM is copied through a small buffer, so its size does not matter.\n"
    "read-trailer: prints the install description PROGRAM carries (a regular file).\n"
    "\n"
    "Exit codes: 0 done; 1 read-trailer: PROGRAM carries no install description; 2 a bad\n"
    "command line (an unknown option or refused value is named), or a file that cannot be read\n"
    "or written or is refused (the reason is named); 73 the machine root cannot be used (it\n"
    "cannot be made or written; the cause is named), as for the installer.\n"
    "mirolan-config --version prints the version.\n";

int UsageError(const std::string& what) {
  std::cerr << "mirolan-config: " << what << "; see mirolan-config --help\n";
  return 2;
}

std::string Utf8(const std::wstring& text) { return utils::WideToUtf8(text); }

nlohmann::json Number(platform::HKEY root, const std::wstring& key, const wchar_t* name) {
  const auto value = env::ReadRegQword(root, key, name);
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json Text(platform::HKEY root, const std::wstring& key, const wchar_t* name) {
  // A default that no stored value can equal tells "missing" apart from "empty".
  const std::wstring missing(1, L'\uFFFF');
  const std::wstring value = utils::ReadRegString(root, key, name, missing);
  return value == missing ? nlohmann::json(nullptr) : nlohmann::json(Utf8(value));
}

// What the installer's start-up stores on a first install (GlobalConfig::Init): nothing when
// the product is installed; the channel only when no channel other than 0 is stored.
nlohmann::json WouldStore(mirolan::GlobalConfig& config, const std::wstring& key) {
  nlohmann::json w = nlohmann::json::object();
  if (config.IsAlreadyInstalled()) return w;
  const nlohmann::json stored_channel = Number(platform::HKEY_LOCAL_MACHINE, key, L"ChannelId");
  const bool channel_kept = stored_channel.is_number() && stored_channel.get<int64_t>() != 0;
  w["HKLM"] = {{"ChannelId", channel_kept ? stored_channel : nlohmann::json(config.channel_id_)},
               {"ClientType", config.client_type_},
               {"InstallSource", config.install_source_}};
  w["HKCU"] = {{"ClientType", config.client_type_}};
  return w;
}

nlohmann::json Describe(mirolan::GlobalConfig& config, const cmdline::ErrorSummary& errors) {
  nlohmann::json j;
  j["machine_root"] = platform::MachineRoot().string();
  j["log_file"] = Logger::Instance().path().string();
  j["args"] = config.args();
  j["parser_errors"] = errors.errors;
  j["others"] = config.cmd_parser().rest();
  j["install_source_error"] = config.install_source_error();

  nlohmann::json c;
  c["install_mode"] = config.install_mode_;
  c["pullup_type"] = config.pullup_type_;
  c["app_pullup_type"] = config.app_pullup_type_;
  c["channel_id"] = config.channel_id_;
  c["build_id"] = config.build_id_;
  c["client_type"] = config.client_type_;
  c["app_type"] = config.app_type_;
  c["install_priority"] = config.install_priority_.load();
  c["auto_start_market"] = config.auto_start_market_.load();
  c["create_desktop_link"] = config.create_desktop_link_.load();
  c["show_tray_icon"] = config.show_tray_icon_;
  c["show_install_tips"] = config.show_install_tips_;
  c["disable_self_update"] = config.disable_self_update_;
  c["full_install"] = config.full_install_;
  c["app_id"] = config.app_id_;
  c["app_param"] = config.app_param_;
  c["display_name"] = config.display_name_;
  c["version"] = config.version_;
  c["main_version"] = config.run_state().main_version();
  c["source_trace"] = config.source_trace_;
  c["client_pseudo_protocol"] = config.client_pseudo_protocol_;
  c["install_source"] = config.install_source_;
  c["install_source_stripped"] = config.install_source_stripped_;
  nlohmann::json images = nlohmann::json::array();
  for (const mirolan::CarouselImage& image : config.run_state().carousel_images()) {
    images.push_back(image.url);
  }
  c["carousel_image_urls"] = images;
  c["install_dir"] = Utf8(config.install_dir_);
  c["data_dir"] = Utf8(config.data_dir_);
  c["component_dir"] = Utf8(config.component_dir_);
  c["install_drive_letter"] =
      config.install_drive_letter_ ? Utf8(std::wstring(1, config.install_drive_letter_)) : "";
  std::wstring ssd(config.ssd_drive_letters_.begin(), config.ssd_drive_letters_.end());
  c["ssd_drive_letters"] = Utf8(ssd);
  c["already_installed"] = config.IsAlreadyInstalled();
  j["config"] = c;

  const std::wstring key = ProductEnv::Instance().RegistryKey(0);
  nlohmann::json r;
  r["key"] = Utf8(key);
  r["HKLM"] = {{"ChannelId", Number(platform::HKEY_LOCAL_MACHINE, key, L"ChannelId")},
               {"ClientType", Number(platform::HKEY_LOCAL_MACHINE, key, L"ClientType")},
               {"InstallSource", Text(platform::HKEY_LOCAL_MACHINE, key, L"InstallSource")}};
  r["HKCU"] = {{"ClientType", Number(platform::HKEY_CURRENT_USER, key, L"ClientType")}};
  j["registry"] = r;
  j["would_store"] = WouldStore(config, key);
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "append-trailer") {
    if (argc != 5) return UsageError("append-trailer takes PROGRAM DESCRIPTION OUTPUT");
    return mirolan::AppendTrailer(argv[2], argv[3], argv[4], std::cerr);
  }
  if (first == "read-trailer") {
    if (argc != 3) return UsageError("read-trailer takes PROGRAM");
    return mirolan::ReadTrailer(argv[2], std::cout, std::cerr);
  }

  // The options were parsed before main, as the installer's are.
  mirolan::GlobalConfig& config = *mirolan::g_global_config;
  const cmdline::ErrorSummary errors = cmdline::SummarizeErrors(config.cmd_parser());
  if (errors.help) {
    std::cout << kUsage;
    return 0;
  }
  if (errors.version) {
    PrintVersionLine(std::cout, "mirolan-config");
    return 0;
  }
  if (!errors.unknown.empty()) return UsageError("unknown option '" + errors.unknown + "'");
  if (!errors.refused.empty()) return UsageError(errors.refused);
  // A word first is taken for a command (the installer itself ignores plain words).
  if (!first.empty() && first[0] != '-' && first[0] != '/') {
    return UsageError("unknown command '" + first + "'");
  }

  // As the installer does, before anything is read from or made in the root.
  if (const std::optional<std::string> unusable = platform::UnwritableMachineRoot()) {
    std::cerr << "mirolan-config: " << *unusable << " (see MIROLAN_ROOT)\n";
    return platform::kUnusableRootExitCode;
  }
  // The installer's start-up steps up to its registry writes (GlobalConfig::Init without them).
  Logger::Instance().Open("mirolan_install");
  ProductEnv::Instance().Init(L"Mirolan");
  config.InitInstallConfig();
  config.InitPaths();
  config.ParseCmd();
  const nlohmann::json result = Describe(config, errors);
  const std::filesystem::path log = Logger::Instance().path();
  Logger::Instance().Close();

  std::cout << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  // Its lines were to be appended to the log: lines lost (a full disk) are said, not passed over.
  if (const int error = Logger::Instance().write_error(); error != 0) {
    std::cerr << "mirolan-config: the installer's log " << log.string()
              << " could not be written: " << std::strerror(error) << "\n";
    return 2;
  }
  return 0;
}
