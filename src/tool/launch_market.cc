/*
 * Starts or signals the store program through its pseudo-protocol URLs. The Launch functions
 * format a URL and pass it to StartStoreWithUrl, which starts the store executable from its
 * component folder with fixed switches and does not wait for it. The wrappers that take
 * GlobalConfig fill in its values and URL-encode the texts, including those taken from the
 * install-source JSON. LaunchMarketByProtocol first tries to hand the URL over IPC to a store that
 * is already running, and starts the store only when that is not possible.
 */
#include "src/tool/launch_market.h"

#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/env/product_env.h"
#include "common/ipc/ipc.h"
#include "common/log/logger.h"
#include "common/utils/command_line.h"
#include "common/utils/encoding.h"
#include "common/utils/system.h"
#include "platform/base/json_text.h"
#include "platform/base/wide.h"
#include "src/tool/start_unwaited.h"

namespace mirolan {
namespace {

constexpr const char* kStoreExecutable = "MirolanStore.exe";
constexpr int32_t kStoreClientId = 10001;
constexpr int32_t kOpenUrlMessage = 10003;

std::wstring StoreProgram() {
  const std::wstring folder =
      ProductEnv::Instance().ComponentInstallDir(static_cast<int>(ComponentType::kStore));
  // Joining as a filesystem path puts exactly one separator between the folder and the file name.
  return platform::WideFromPath(platform::PathFromWide(folder) / kStoreExecutable);
}

// Starts the store with `switches` and does not wait; a failed start is only logged.
void StartStore(const std::map<std::string, std::string>& switches) {
  const std::wstring program = StoreProgram();
  StartUnwaited(platform::WideToUtf8(program), program, utils::BuildCommandLine(switches));
}

void StartStoreWithUrl(const std::string& url) {
  // Every URL-based start passes "from" as "1002", the URL under "pseudo-protocol" and "silent"
  // with an empty value.
  StartStore({{"from", "1002"}, {"pseudo-protocol", url}, {"silent", ""}});
}

const char* Flag(bool value) { return value ? "1" : "0"; }

// The compact JSON text of member `key` of the install description, or "".
std::string InstallSourceMember(const std::string& source, const char* key) {
  // An empty source returns empty text without parsing.
  if (source.empty()) return {};
  const nlohmann::json json = platform::ParseOutsideJson(source);
  if (!json.is_object() || !json.contains(key)) return {};
  // The member is dumped as compact JSON, so a string member keeps its quotes:
  // {"report_info":"abc"} gives "\"abc\"". The replace handler turns invalid UTF-8 into U+FFFD
  // instead of throwing.
  return json[key].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void LaunchStoreWindowActive(unsigned channel_id, const std::string& report_info, bool silent) {
  // Values are inserted as given; report_info must already be URL-encoded, as DirectlyLaunchMarket
  // does.
  StartStoreWithUrl(fmt::format(
      "mirolan://client/windowActive?qzp_downloader_channel_id={}&report_info={}&silent={}",
      channel_id, report_info, Flag(silent)));
}

void LaunchStoreInstallAndNotice(unsigned channel_id, const std::string& pkgname, int game_type,
                                 const std::string& apk_channel) {
  // Unlike the other two URLs, silent is always 1 here.
  StartStoreWithUrl(fmt::format(
      "mirolan://app/installAndNoticeDownloader?qzp_downloader_channel_id={}&pkgname={}"
      "&game_type={}&apk_channel={}&silent=1",
      channel_id, pkgname, game_type, apk_channel));
}

void LaunchStoreAdaptiveEnv(unsigned channel_id, const std::string& pkgname, int game_type,
                            const std::string& extra_info, const std::string& report_info,
                            bool silent, bool app_pullup) {
  StartStoreWithUrl(fmt::format(
      "mirolan://app/callAppAutoAdaptiveEnv?qzp_downloader_channel_id={}&pkgname={}"
      "&game_type={}&extra_info={}&report_info={}&silent={}&app_pullup_type={}",
      channel_id, pkgname, game_type, extra_info, report_info, Flag(silent), Flag(app_pullup)));
}

std::string GetExtraInfo(const std::string& install_source) {
  return InstallSourceMember(install_source, "extra_info");
}

std::string GetReportInfo(const std::string& install_source) {
  return InstallSourceMember(install_source, "report_info");
}

// Parses the dumped extra_info again, so only an object form works:
// {"extra_info":{"apk_channel":"c1"}} gives "c1". A string extra_info, or an apk_channel that is
// not a string, gives "".
std::string GetApkChannel(const std::string& install_source) {
  const std::string extra = GetExtraInfo(install_source);
  if (extra.empty()) return {};
  const nlohmann::json json = platform::ParseOutsideJson(extra);
  if (!json.is_object()) return {};
  const auto channel = json.find("apk_channel");
  if (channel == json.end() || !channel->is_string()) return {};
  return channel->get<std::string>();
}

void NotifyMarketLaunch(const GlobalConfig& config) {
  // Silent when the pull-up type is kSilent or the install priority is 1; the pull-up flag is 1
  // only when app_pullup_type_ is 1.
  LaunchStoreAdaptiveEnv(config.channel_id_, utils::UrlEncode(config.app_id_), config.app_type_,
                         utils::UrlEncode(GetExtraInfo(config.install_source_)),
                         utils::UrlEncode(GetReportInfo(config.install_source_)),
                         config.pullup_type_ == static_cast<int>(PullupType::kSilent) ||
                             config.install_priority_.load() == 1,
                         config.app_pullup_type_ == 1);
}

void DirectlyLaunchMarket(const GlobalConfig& config) {
  // With kNone nothing is started; this case is only logged.
  if (config.pullup_type_ == static_cast<int>(PullupType::kNone)) {
    Logger::Instance().Log("NotifyMarketLaunch canceled.PullupType::kNone");
    return;
  }
  LaunchStoreWindowActive(config.channel_id_,
                          utils::UrlEncode(GetReportInfo(config.install_source_)),
                          config.pullup_type_ == static_cast<int>(PullupType::kSilent));
}

void LaunchStoreInstallForApp(const GlobalConfig& config) {
  LaunchStoreInstallAndNotice(config.channel_id_, utils::UrlEncode(config.app_id_),
                              config.app_type_,
                              utils::UrlEncode(GetApkChannel(config.install_source_)));
}

void LaunchMarketByProtocol(const std::string& url) {
  // A nonzero result from the process lookup is taken to mean the store is running.
  if (utils::FindOwnProcessByName(platform::Utf8ToWide(kStoreExecutable)) != 0) {
    if (ipc::Send(ipc::MakePacket(kStoreClientId, kOpenUrlMessage, {{"content", url}}, true),
                  true)) {
      return;
    }
    Logger::Instance().Log("store runs but took no message {}, start it with the url",
                           kOpenUrlMessage);
  }
  // Reached when the store is not running or the message failed; this start passes only the URL,
  // without "from" or "silent".
  StartStore({{"pseudo-protocol", url}});
}

void LaunchMarketByProtocols(const std::vector<std::string>& urls) {
  // URLs are handled in order, and the process check runs again for each one.
  for (const std::string& url : urls) LaunchMarketByProtocol(url);
}

}  // namespace mirolan
