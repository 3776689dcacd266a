/*
 * Builds the environment record. CollectEnvInfo measures the slow facts once and publishes them
 * into a global guarded by a mutex. GetEnvInfo copies that record and then overwrites the
 * installation facts on each call. to_json turns a record into the JSON object, passing each text
 * through a UTF-8 cleanup first.
 */
#include "common/sysinfo/env_info.h"

#include <mutex>
#include <thread>

#include "common/env/product_env.h"
#include "common/sysinfo/cpu_info.h"
#include "common/sysinfo/drive_choice.h"
#include "common/sysinfo/graphic_info_detector.h"
#include "common/sysinfo/machine_guid.h"
#include "common/sysinfo/system_facts.h"
#include "common/utils/system.h"
#include "common/utils/text.h"
#include "common/utils/text_system.h"
#include "platform/host/host.h"

namespace {

std::mutex g_cached_mutex;
EnvInfo g_cached;  // guarded by g_cached_mutex; written once by CollectEnvInfo

// Decoding to wide text and back replaces invalid UTF-8 bytes, so the JSON library always gets
// valid text.
std::string Clean(const std::string& text) { return utils::WideToUtf8(utils::Utf8ToWide(text)); }

}  // namespace

// CollectEnvInfo never sets client_type or the two state fields, so these starting values (-1, and
// -2 for both states) stay in the cached record until GetEnvInfo overwrites them.
EnvInfo::EnvInfo()
    : client_type(-1), oem_type(0), cpu_core_number(0), physical_memory(0),
      is_auto_pre_download(0), is_open_market(0), vt_state(-2), hyperv_state(-2),
      max_disk_size(0) {}

void to_json(nlohmann::json& j, const EnvInfo& e) {
  // Starts from an empty object, so each key below is added fresh rather than merged into what j
  // held before.
  j = nlohmann::json::object();
  j["client_type"] = e.client_type;
  j["oem_type"] = e.oem_type;
  j["cpu_core_number"] = e.cpu_core_number;
  j["physical_memory"] = e.physical_memory;
  j["is_auto_pre_download"] = e.is_auto_pre_download;
  j["is_open_market"] = e.is_open_market;
  j["vt_state"] = e.vt_state;
  j["hyperv_state"] = e.hyperv_state;
  j["kvex_version"] = Clean(e.kvex_version);
  j["mirolan_version"] = Clean(e.mirolan_version);
  j["architecture"] = Clean(e.architecture);
  j["cpu_vendor"] = Clean(e.cpu_vendor);
  j["cpu_model"] = Clean(e.cpu_model);
  j["graphics_model"] = Clean(e.graphics_model);
  j["graphics_vendor"] = Clean(e.graphics_vendor);
  j["guid"] = Clean(e.guid);
  j["image_version"] = Clean(e.image_version);
  j["locale"] = Clean(e.locale);
  j["login_openid"] = Clean(e.login_openid);
  j["login_type"] = Clean(e.login_type);
  j["main_version"] = Clean(e.main_version);
  j["media_channel"] = Clean(e.media_channel);
  j["lurex"] = Clean(e.lurex);
  j["region"] = Clean(e.region);
  j["system_version"] = Clean(e.system_version);
  // Written in bytes, not GiB.
  j["max_disk_size"] = e.max_disk_size;
}

namespace sysinfo {

int32_t PhysicalMemoryGiB(std::optional<uint64_t> installed_kib, uint64_t total_bytes) {
  // Shifting by 20 turns KiB into whole GiB, rounding down: 16777216 KiB gives 16.
  if (installed_kib && *installed_kib != 0) return static_cast<int32_t>(*installed_kib >> 20);
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // Rounds up: 8 GiB plus one byte gives 9.
  return static_cast<int32_t>((total_bytes + kGiB - 1) / kGiB);
}

std::string CpuVendorName(int vendor_code) {
  switch (vendor_code) {
    case kCpuVendorUnknown: return "Unknown";
    case kCpuVendorIntel: return "Intel";
    case kCpuVendorAmd: return "AMD";
    default: return "Other";
  }
}

}  // namespace sysinfo

void CollectEnvInfo() {
  EnvInfo e;
  e.architecture = GetArchitecture();
  e.cpu_core_number = static_cast<int32_t>(std::thread::hardware_concurrency());
  e.locale = utils::WideToUtf8(utils::GetLocaleName());
  e.physical_memory =
      sysinfo::PhysicalMemoryGiB(platform::InstalledMemoryKib(), platform::TotalPhysicalMemoryBytes());
  e.system_version = GetSystemVersion();
  e.max_disk_size = ChooseDataDrive().free_bytes;
  int vendor = 0;
  std::string brand;
  GetCpuInfo(vendor, brand);
  e.cpu_model = brand;
  e.cpu_vendor = sysinfo::CpuVendorName(vendor);
  GraphicInfoDetector& detector = GraphicInfoDetector::GetInstance();
  detector.FetchOpenglInfo();
  // Blocks until the OpenGL query has finished, so the first GetEnvInfo call waits for it.
  detector.WaitReady();
  const GraphicInfoDetector::Values graphics = detector.Read();
  e.graphics_model = graphics.opengl_renderer;
  e.graphics_vendor = graphics.vendor_class;
  e.guid = GetMachineGuid();
  // The record is built without the lock and moved in at once under it, so a copier sees either
  // the default record or the complete one.
  std::lock_guard lock(g_cached_mutex);
  g_cached = std::move(e);
}

void CopyCachedEnvInfo(EnvInfo& target) {
  std::lock_guard lock(g_cached_mutex);
  target = g_cached;
}

EnvInfo GetEnvInfo() {
  static std::once_flag once;
  // Every caller waits until the first CollectEnvInfo has returned; later calls skip it.
  std::call_once(once, CollectEnvInfo);
  EnvInfo e;
  CopyCachedEnvInfo(e);
  const ProductEnv& env = ProductEnv::Instance();
  e.kvex_version = utils::WideToUtf8(env.ComponentVersion(static_cast<int>(ComponentType::kEngine)));
  e.mirolan_version = utils::WideToUtf8(env.ComponentVersion(static_cast<int>(ComponentType::kStore)));
  e.client_type = env.ClientType();
  e.oem_type = 0;
  e.hyperv_state = GetHyperVState();
  e.image_version = utils::WideToUtf8(env.ComponentVersion(static_cast<int>(ComponentType::kImage)));
  e.main_version = utils::WideToUtf8(env.Version());
  e.media_channel = std::to_string(static_cast<uint32_t>(env.ChannelId()));
  e.vt_state = GetVtState();
  // These are cleared on every call, whatever the cached record held.
  e.login_openid.clear();
  e.login_type.clear();
  e.lurex.clear();
  e.region.clear();
  e.is_auto_pre_download = GetStoreSwitch();
  // Any nonzero result of the process search counts as open.
  e.is_open_market = utils::FindOwnProcessByName(L"MirolanStore.exe") != 0 ? 1 : 0;
  return e;
}
