#include "src/tool/self_update.h"

#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/http/curl_helpers.h"
#include "common/http/product_endpoints.h"
#include "common/http/winhttp_helpers.h"
#include "common/log/logger.h"
#include "common/sysinfo/env_info.h"
#include "common/utils/ticks.h"
#include "platform/base/json_text.h"
#include "platform/base/wide.h"
#include "platform/process/process.h"
#include "src/tool/self_update_download.h"

namespace mirolan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Process-wide, empty at start.
std::string self_update_url;
fs::path self_update_file;
// Set only when Update completed the file that self_update_file names.
bool self_update_ready = false;
// The download's folder, claimed from the download until the newer installer in it started.
std::optional<self_update::FolderClaim> download_claim;

// The newer installer started. Never destroyed: it stays a stop heir until this process ends,
// and is never handed to a reaper thread during exit.
platform::Process& NewerInstaller() {
  static auto* newer = new platform::Process;
  return *newer;
}

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

bool AnswerFailed(const http::HttpResult& answer) {
  return answer.http_code >= 400 || answer.error_code != 0 || answer.body.empty();
}

bool DownloadFailed(const http::HttpResult& answer) {
  return answer.http_code >= 400 || answer.error_code != 0;
}

// Drops the private folder of the last download with everything in it.
void DiscardDownload() {
  self_update_ready = false;
  if (!self_update_file.empty()) {
    std::error_code ec;
    fs::remove_all(self_update_file.parent_path(), ec);
  }
  download_claim.reset();
}

}  // namespace

void from_json(const json& j, DownloaderPolicy& policy) {
  j.at("need_update").get_to(policy.need_update);
  j.at("policy_id").get_to(policy.policy_id);
  j.at("supply_id").get_to(policy.supply_id);
  j.at("download_url").get_to(policy.download_url);
}

const std::string& SelfUpdateUrl() { return self_update_url; }
const fs::path& SelfUpdateFile() { return self_update_file; }

std::string BuildPolicyRequest(const std::string& report_data, const std::string& version) {
  json body = json::object();
  body["env_info"] = GetEnvInfo();
  body["report_data"] = report_data;
  body["version"] = version;
  // The install description is outside input: bad UTF-8 in it must not throw.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsNeedSelfUpdate(const GlobalConfig& config, const std::atomic<bool>* stop) {
  const std::string url = http::ProductEndpointUrl(http::Endpoint::kDownloaderPolicy);
  const auto request = [&] {
    return BuildPolicyRequest(config.install_source_stripped_, config.version_);
  };
  http::HttpResult answer = http::CurlPost(url, request(), {.stop = stop, .max_bytes = std::nullopt});
  if (AnswerFailed(answer)) {
    if (Stopped(stop)) {
      Logger::Instance().Log("self update check stopped");
      return false;
    }
    answer = http::WinHttpPost(url, request(), "", stop);
    if (AnswerFailed(answer)) {
      Logger::Instance().Log("http request fail, error_code: {}, http_code: {}",
                             answer.error_code, answer.http_code);
      return false;
    }
  }
  try {
    const json reply = platform::ParseOutsideJson(answer.body, true);
    if (reply.at("msg").get<std::string>() != "SUCCESS") return false;
    const DownloaderPolicy policy = reply.at("data").get<DownloaderPolicy>();
    self_update_url = policy.download_url;
    if (policy.need_update != 1) return false;
  } catch (const json::exception& e) {
    Logger::Instance().Log("json parse fail, message: {}", e.what());
    return false;
  }
  // The reply names a program we are about to run: nothing but the two web schemes.
  if (!self_update::IsWebUrl(self_update_url)) {
    Logger::Instance().Log("refused download url: {}", self_update_url);
    self_update_url.clear();
    return false;
  }
  return true;
}

bool Update(const std::atomic<bool>* stop) {
  DiscardDownload();
  self_update_file.clear();
  if (!self_update::MayRunProgramFrom(self_update_url)) {
    Logger::Instance().Log("refused insecure download url: {}", self_update_url);
    return false;
  }
  const int64_t ticks = TickNow().time_since_epoch().count();
  const std::string name = fmt::format("mirolan_installer_{}.exe", ticks % 10000);
  const std::optional<fs::path> folder = self_update::CreatePrivateFolder();
  if (!folder) {
    Logger::Instance().Log("cannot create a private folder for the download");
    return false;
  }
  self_update_file = *folder / name;
  download_claim.emplace(*folder);

  http::HttpResult answer =
      self_update::CurlDownloadToNewFile(self_update_url, self_update_file, stop);
  if (DownloadFailed(answer) && !Stopped(stop)) {
    answer = http::WinHttpDownload(self_update_url, platform::WideFromPath(self_update_file),
                                   nullptr, std::nullopt, std::nullopt, stop);
  }
  // Also a download that happened to end as the stop came: nothing is started after a stop.
  if (Stopped(stop)) {
    Logger::Instance().Log("self update stopped, the download is dropped");
    DiscardDownload();
    return false;
  }
  if (DownloadFailed(answer)) {
    Logger::Instance().Log("http download fail, error_code: {}, http_code: {}",
                           answer.error_code, answer.http_code);
    DiscardDownload();
    return false;
  }
  if (!self_update::MakeOwnerExecutable(self_update_file)) {
    Logger::Instance().Log("cannot make the download executable");
    DiscardDownload();
    return false;
  }
  self_update_ready = true;
  return true;
}

bool RunNewInstaller() {
  if (!self_update_ready) return false;
  platform::LaunchOptions options;
  options.program = self_update_file;
  options.arguments = {"--disable-self-update", "1"};
  // It carries this run on: it keeps the standard streams, and a stop from here on reaches it.
  options.pass_stop_on = true;
  platform::Process& newer = NewerInstaller();
  // Only a second start within one process (tests) finds one: that one is let go.
  if (newer.valid()) newer = platform::Process();
  const uint32_t result = newer.Start(options);
  if (result != 0) {
    Logger::Instance().Log("start {} fail, error {}: {}", self_update_file.string(), result,
                           newer.StartFailure());
    DiscardDownload();
    return false;
  }
  // It runs from the folder now, which counts as held from here (ClearAbandonedDownloads).
  download_claim.reset();
  return true;
}

std::optional<NewerInstallerEnd> WaitForNewerInstaller(std::chrono::milliseconds bound) {
  platform::Process& newer = NewerInstaller();
  if (!newer.valid()) return std::nullopt;
  NewerInstallerEnd end;
  end.pid = newer.pid();
  if (newer.Wait(bound)) {
    end.ended = true;
    end.exit_code = newer.ExitCode().value_or(0);
    end.signal = newer.TermSignal();
  }
  return end;
}

}  // namespace mirolan
