/*
 * Builds the final parameters of each usage event and hands the packed request to the transport
 * manager, which InitSDK first starts from the SDK settings plus the environment. The common and
 * volatile parameter sets live in one function-local static as shared pointers to immutable maps:
 * the setters build a new map and swap the pointer under the mutex, while MakeTelvorRequest copies
 * both pointers under the lock and merges outside it. Report reads the clock once and uses that
 * time both inside the parameters and on the request. A process-wide atomic counter numbers the
 * events in "seq".
 */
#include "telvor_sdk/report/telvor_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "common/sysinfo/machine_guid.h"
#include "common/utils/text_system.h"
#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/report/storage/app_key.h"
#include "telvor_sdk/report/telvor_log.h"
#include "telvor_sdk/report/transport_mgr.h"
#include "telvor_sdk/report/utf8_repair.h"

namespace {

constexpr char kBuiltinDebugAppKey[] = "MIROLANDEBUG0001";
constexpr char kNoGuid[] = "00000000-0000-0000-0000-000000000000";

// The parameter sets every event reads; swapped whole under the mutex, so a reader holds a
// consistent set without keeping the lock while it builds.
struct ParamSets {
  std::mutex mutex;
  std::shared_ptr<const TelvorParams> common = std::make_shared<TelvorParams>();
  std::shared_ptr<const TelvorVolatileParams> volatiles =
      std::make_shared<TelvorVolatileParams>();
};

ParamSets& Sets() {
  // A function-local static is built on first use, so no event can see the sets before they exist.
  static ParamSets sets;
  return sets;
}

// fetch_add hands each event a distinct number even when threads report at once; numbering starts
// at 0 in every process.
std::atomic<uint64_t> g_sequence{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string DebugAppKey() {
  const char* setting = std::getenv("MIROLAN_REPORT_DEBUG_APP_KEY");
  // A setting that fails IsValidAppKey is ignored, and the built-in key is used instead.
  if (setting != nullptr && IsValidAppKey(setting)) return setting;
  return kBuiltinDebugAppKey;
}

void TelvorClient::InitSDK(const TelvorConfig& config) {
  TelvorConfig settings = config;
  // In debug mode the configured key is replaced, whatever it was.
  if (settings.debug) settings.app_key = DebugAppKey();
  SetTelvorSettings(settings);
  Telvor::SetLogOff(!settings.debug);
  TransportSettings transport = TransportSettings::FromEnvironment();
  transport.app_key = settings.app_key;
  transport.uploader_type = settings.uploader_type;
  transport.storage_dir = settings.storage_dir;
  transport.storage_enabled = settings.storage_enabled;
  transport.stop_timeout = std::chrono::milliseconds(settings.stop_timeout_ms);
  // The record names the statement in the transport or the storage that made it.
  transport.log = [](int level, std::string_view function, std::string_view text,
                     const std::source_location& where) {
    // LogStatement takes a C string and a string_view need not end in a null, so the function name
    // is copied first.
    Telvor::LogStatement(level, where.file_name(), std::string(function).c_str(),
                         static_cast<int>(where.line()))
        << text;
  };
  transport.log_request = [](std::string_view tag, const TelvorRequest& request) {
    utils::LogRequest(tag, request);
  };
  TransportMgr::GetInstance().Start(std::move(transport));
  TELVOR_LOG(1, "TelvorClient::InitSDK")
      << "sdk init debug:" << (settings.debug ? "true" : "false")
      << ", db path:" << settings.storage_dir;
}

void TelvorClient::set_common_params(const TelvorParams& params) {
  ParamSets& sets = Sets();
  std::string device;
  {
    std::lock_guard lock(sets.mutex);
    // Copy, then merge: an event already holding the old pointer keeps an unchanged set.
    auto common = std::make_shared<TelvorParams>(*sets.common);
    MergeParams(*common, params, true);
    // "A3" is filled only when neither an earlier call nor `params` gave it; a later `params`
    // carrying "A3" overwrites it through MergeParams.
    if (common->find("A3") == common->end()) (*common)["A3"] = GetMachineGuid();
    // Copied while the lock is held, so the log record below is written without holding it.
    device = common->at("A3");
    sets.common = std::move(common);
  }
  TELVOR_LOG(1, "TelvorClient::set_common_params") << "Live Debug Device Id: " << device;
}

void TelvorClient::set_volatile_params(TelvorVolatileParams params) {
  ParamSets& sets = Sets();
  // The map is built before the lock is taken, so the lock only covers the pointer swap.
  auto volatiles = std::make_shared<const TelvorVolatileParams>(std::move(params));
  std::lock_guard lock(sets.mutex);
  sets.volatiles = std::move(volatiles);
}

bool TelvorClient::Report(const std::string& event_code, const TelvorParams& params) {
  const int64_t event_time = NowMs();
  auto request = TransportMgr::GetInstance().MakeRequest(
      event_code, MakeTelvorRequest(event_code, params, event_time));
  // An empty packed form is how a failed build shows here.
  if (request->packed_.empty()) {
    TELVOR_LOG(3, "TelvorClient::Report") << "MakeTelvorRequest FAILED. event_code: " << event_code;
    return false;
  }
  request->priority_ = 0;
  request->event_time_ = event_time;
  TransportMgr::GetInstance().AddRequest(std::move(request));
  return true;
}

void MergeParams(TelvorParams& destination, const TelvorParams& source, bool repair) {
  for (const auto& [key, value] : source) {
    // operator[] overwrites an existing key, so the set merged last wins.
    destination[key] = repair ? utils::ToValidUtf8(value) : value;
  }
}

TelvorParams MakeTelvorRequest(const std::string& event_code, const TelvorParams& params,
                               int64_t event_time_ms) {
  std::shared_ptr<const TelvorParams> common;
  std::shared_ptr<const TelvorVolatileParams> volatiles;
  {
    ParamSets& sets = Sets();
    std::lock_guard lock(sets.mutex);
    common = sets.common;
    volatiles = sets.volatiles;
  }
  TelvorParams result;
  // The order makes later sets win: the event's own values first, then the common ones over them,
  // then the SDK fields, then the volatile values.
  MergeParams(result, params, true);
  MergeParams(result, *common, false);
  result["event_time"] = std::to_string(event_time_ms);
  result["event_code"] = event_code;
  result["seq"] = std::to_string(g_sequence.fetch_add(1));
  result["log_version"] = telvor::kSdkVersion;
  std::string log_id = utils::NewGuidString();
  // When the generator yields kNoGuid, "log_id" is stored empty.
  result["log_id"] = log_id == kNoGuid ? std::string() : std::move(log_id);
  result["report_count"] = "0";
  for (const auto& [key, provider] : *volatiles) {
    // A provider that is empty gives an empty value instead of a throw; the providers run without
    // the lock.
    result[key] = utils::ToValidUtf8(provider ? provider() : std::string());
  }
  return result;
}

namespace utils {

void LogRequest(std::string_view tag, const TelvorRequest& request) {
  const auto param = [&](const char* key) {
    const auto found = request.params_.find(key);
    // A missing key is logged as an empty value.
    return found == request.params_.end() ? std::string() : found->second;
  };
  TELVOR_LOG(1, "utils::LogRequest")
      << tag << ", event_code=" << request.event_code_ << ", log_id=" << param("log_id")
      << ", event_time=" << param("event_time")
      << ", report_count=" << std::to_string(request.report_count_);
}

}  // namespace utils
