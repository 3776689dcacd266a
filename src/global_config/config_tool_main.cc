// mirolan-config: shows what the installer makes of its command line and install description in
// the machine root $MIROLAN_ROOT, running the installer's own start-up steps (log, product
// environment, configuration) and printing the result and the registry values as JSON.
//
//   mirolan-config [installer options...]        e.g. /S --force-channel=9 --from-source={...}
//   mirolan-config append-trailer FILE JSONFILE  appends JSONFILE's bytes and their trailer
//   mirolan-config --help
//
// Without "from-source" the install JSON is read from this program's own trailer, so a copy of
// it with a trailer appended behaves as a distributed installer would.
#include <cstdio>
#include <fstream>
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
#include "platform/base/file_contents.h"
#include "platform/base/wide.h"
#include "platform/machine/machine_root.h"
#include "src/global_config/global_config.h"
#include "src/global_config/install_trailer.h"

namespace {

constexpr char kUsage[] =
    "usage: mirolan-config [installer options...]\n"
    "       mirolan-config append-trailer FILE JSONFILE\n"
    "Runs the installer's configuration start-up in $MIROLAN_ROOT and prints the options,\n"
    "install description, paths and product registry values as JSON.\n"
    "Installer options: --mode, --pullup-type, --show-install-tips, --disable-self-update,\n"
    "--full-install, --auto-start-market, --client-type, --create-desktop-link,\n"
    "--show-tray-icon, --force-channel, --from-source (as --name=value or --name value), /S.\n"
    "mirolan-config --version prints the version.\n";

int AppendTrailer(const std::string& file, const std::string& json_file) {
  const std::optional<std::string> json = platform::ReadFileBytes(json_file);
  if (!json) {
    std::cerr << "mirolan-config: cannot read " << json_file << "\n";
    return 2;
  }
  if (json->empty()) {
    std::cerr << "mirolan-config: " << json_file << " is empty\n";
    return 2;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << mirolan::MakeInstallTrailer(*json);
  if (!out.flush()) {
    std::cerr << "mirolan-config: cannot append to " << file << "\n";
    return 2;
  }
  return 0;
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

nlohmann::json Describe(mirolan::GlobalConfig& config) {
  nlohmann::json j;
  j["machine_root"] = platform::MachineRoot().string();
  j["log_file"] = Logger::Instance().path().string();
  j["args"] = config.args();
  j["parser_errors"] = config.cmd_parser().errors();
  j["others"] = config.cmd_parser().rest();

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
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (first == "--version") {
    PrintVersionLine(std::cout, "mirolan-config");
    return 0;
  }
  if (first == "append-trailer") {
    if (argc != 4) {
      std::cerr << kUsage;
      return 2;
    }
    return AppendTrailer(argv[2], argv[3]);
  }

  // The options were parsed before main, as the installer's are.
  Logger::Instance().Open("mirolan_install");
  ProductEnv::Instance().Init(L"Mirolan");
  mirolan::GlobalConfig& config = *mirolan::g_global_config;
  config.Init();
  const nlohmann::json result = Describe(config);
  Logger::Instance().Close();

  std::cout << result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
