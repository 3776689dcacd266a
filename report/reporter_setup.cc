/*
 * Builds what the reporting client is started with: the SDK settings, the common parameters
 * gathered once, and the volatile parameters, each a provider the client asks again at every
 * event. The helpers in the anonymous namespace read the HKLM product key, the product environment
 * and the CPU. MediaChannel and CachedL36 keep what they read in a function-local cache behind
 * their own mutex. DpiText, ResolutionText, PhysicalMemoryText and InstructionSetSum only format
 * the inputs they are given.
 */
#include "report/reporter_setup.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/env/component_type.h"
#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/sysinfo/cpu_info.h"
#include "common/sysinfo/disk_image_type.h"
#include "common/sysinfo/graphic_info_detector.h"
#include "common/sysinfo/machine_guid.h"
#include "common/sysinfo/security_software.h"
#include "common/sysinfo/system_facts.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "common/utils/text_system.h"
#include "platform/cpu/cpu.h"
#include "platform/host/host.h"
#include "report/device_id.h"
#include "telvor_sdk/report/storage/app_key.h"

namespace report {
namespace {

std::wstring ProductKey() { return ProductEnv::Instance().RegistryKey(0); }

std::string Utf8(const std::wstring& text) { return utils::WideToUtf8(text); }

std::string ComponentVersion(ComponentType type) {
  return Utf8(ProductEnv::Instance().ComponentVersion(static_cast<int>(type)));
}

// A product-key number of HKLM as signed decimal; empty when missing or not a REG_QWORD.
std::string RegistryNumberText(const wchar_t* name) {
  const std::optional<uint64_t> value =
      env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, ProductKey(), name);
  // The low 32 bits are read as a signed number: a stored 0xFFFFFFFF gives "-1", and 0x100000005
  // gives "5".
  return value ? std::to_string(static_cast<int32_t>(static_cast<uint32_t>(*value))) : "";
}

// Maps the vendor code that GetCpuInfo fills in: 1, 2 and 3 get their names, and any other value,
// 0 included, gives "Unknown".
std::string CpuVendorName(int code) {
  switch (code) {
    case 1:
      return "Intel";
    case 2:
      return "AMD";
    case 3:
      return "Other";
    default:
      return "Unknown";
  }
}

int ProcessorInstructionSum() {
  // Computed once per process by the static initialiser. It uses CPUID leaf 1 ECX bits 28 (AVX),
  // 25 (AES-NI) and 22 (MOVBE) and leaf 7 subleaf 0 EBX bit 5 (AVX2), and each masked value counts
  // as true when non-zero.
  static const int sum = [] {
    const platform::CpuidRegisters leaf1 = platform::Cpuid(1);
    const platform::CpuidRegisters leaf7 = platform::Cpuid(7, 0);
    return InstructionSetSum(leaf1.ecx & (1u << 28), leaf7.ebx & (1u << 5), leaf1.ecx & (1u << 25),
                             leaf1.ecx & (1u << 22));
  }();
  return sum;
}

// "media_channel": the stored channel, read once per process.
std::string MediaChannel() {
  static std::mutex mutex;
  static std::string cached;
  std::lock_guard lock(mutex);
  // A channel number always formats to non-empty text, so the product environment is read only on
  // the first call.
  if (cached.empty()) {
    cached = std::to_string(static_cast<uint32_t>(ProductEnv::Instance().ChannelId()));
  }
  return cached;
}

// "l36": the stored device id, kept once it is known.
std::string CachedL36() {
  static std::mutex mutex;
  static std::string cached;
  std::lock_guard lock(mutex);
  // An empty device id is not kept, so each call asks the product environment again until it gives
  // one.
  if (cached.empty()) cached = ProductEnv::Instance().L36();
  return cached;
}

GraphicInfoDetector::Values GraphicsValues() { return GraphicInfoDetector::GetInstance().Read(); }

}  // namespace

std::string ReportAppKey() {
  const char* setting = std::getenv("MIROLAN_REPORT_APP_KEY");
  // An unset variable, or one that IsValidAppKey rejects, falls back to kDefaultAppKey.
  if (setting != nullptr && IsValidAppKey(setting)) return setting;
  return kDefaultAppKey;
}

TelvorConfig BuildTelvorConfig() {
  TelvorConfig config;
  config.app_key = ReportAppKey();
  config.uploader_type = 1;
  // Only a stored REG_QWORD of exactly 1 turns debug on; a missing value reads as nullopt, which
  // never equals 1.
  config.debug = env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, ProductKey(),
                                   L"DEV_enable_telvor_debug") == std::optional<uint64_t>(1);
  config.storage_dir = Utf8(ProductEnv::Instance().DbDir());
  config.storage_enabled = true;
  config.stop_timeout_ms = 1000;
  return config;
}

std::string DpiText(const std::optional<ScreenFacts>& screen) {
  // dpi_x 144 and dpi_y 96 give 1.5, formatted "1.50". A zero dpi_y is treated like no screen, so
  // there is no division by zero.
  const double ratio = screen && screen->dpi_y > 0 ? screen->dpi_x / screen->dpi_y : 0.0;
  return fmt::format("{:.2f}", ratio);
}

std::string ResolutionText(const std::optional<ScreenFacts>& screen) {
  return screen ? fmt::format("{}x{}", screen->width, screen->height) : "0x0";
}

std::string PhysicalMemoryText(std::optional<uint64_t> installed_kib, uint64_t total_bytes) {
  // KiB >> 20 is GiB rounded down, so 16777216 KiB gives 16. Without that figure, the total bytes
  // are rounded up to whole GiB: 8500000000 bytes gives 8.
  if (installed_kib && *installed_kib != 0) return std::to_string(*installed_kib >> 20);
  constexpr uint64_t kGib = uint64_t{1} << 30;
  return std::to_string((total_bytes + kGib - 1) / kGib);
}

int InstructionSetSum(bool avx, bool avx2, bool aes, bool movbe) {
  // Each flag owns one decimal digit, so the flags can be read back from the sum: AVX with AES-NI
  // alone gives 101.
  return (avx ? 1 : 0) + (avx2 ? 10 : 0) + (aes ? 100 : 0) + (movbe ? 1000 : 0);
}

TelvorParams BuildCommonParams(const ReporterHost& host) {
  const std::optional<ScreenFacts> screen = host.screen ? host.screen() : std::nullopt;
  int vendor = 0;
  std::string brand;
  GetCpuInfo(vendor, brand);
  // hardware_concurrency counts logical processors and may return 0; the same number fills both
  // core counts.
  const unsigned threads = std::thread::hardware_concurrency();
  TelvorParams params;
  params["architecture"] = GetArchitecture();
  params["biz_id"] = "Mirolan";
  params["cpu_core_number"] = std::to_string(threads);
  params["logic_cpu_core_number"] = std::to_string(threads);
  params["dpi"] = DpiText(screen);
  params["guid"] = GetMachineGuid();
  // save_svid gets the machine GUID that was just stored under "guid".
  if (host.save_svid) host.save_svid(params["guid"]);
  params["locale"] = Utf8(utils::GetLocaleName());
  params["system_type"] = "windows";
  params["system_version"] = GetSystemVersion();
  params["physical_memory"] =
      PhysicalMemoryText(platform::InstalledMemoryKib(), platform::TotalPhysicalMemoryBytes());
  params["resolution"] = ResolutionText(screen);
  // A new GUID is made on each call, so every BuildCommonParams gives its own session id.
  params["session_id"] = utils::NewGuidString();
  params["install_source"] =
      Utf8(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, ProductKey(), L"InstallSource", L""));
  params["exp_id"] = ProductEnv::Instance().ExperimentId();
  params["cpu_vendor"] = CpuVendorName(vendor);
  params["cpu_model"] = brand;
  return params;
}

TelvorVolatileParams InitVolatileParams() {
  TelvorVolatileParams params;
  // Each entry is called again whenever an event is built, so a version installed while the
  // installer runs shows up in later events.
  params["main_version"] = [] { return Utf8(ProductEnv::Instance().Version()); };
  params["kvex_version"] = [] { return ComponentVersion(ComponentType::kEngine); };
  params["applet_version"] = [] { return ComponentVersion(ComponentType::kQlvnRuntime); };
  params["mirolan_version"] = [] { return ComponentVersion(ComponentType::kStore); };
  params["image_version"] = [] { return ComponentVersion(ComponentType::kImage); };
  params["client_type"] = [] {
    const int type = ProductEnv::Instance().ClientType();
    // A client type of -1 reports the empty text.
    return type == -1 ? std::string() : std::to_string(type);
  };
  params["hyperv_enable"] = [] { return RegistryNumberText(L"HyperVState"); };
  params["vt_enable"] = [] { return RegistryNumberText(L"VtState"); };
  params["media_channel"] = MediaChannel;
  params["imei"] = [] { return std::string(); };
  params["login_openid"] = [] { return std::string(); };
  params["login_type"] = [] { return std::string(); };
  params["region"] = [] { return std::string("CN"); };
  // Each graphics entry calls Read on its own, so a single event reads the detector once per key.
  params["graphics_type"] = [] { return GraphicsValues().opengl_renderer; };
  params["graphics_vendor"] = [] { return GraphicsValues().vendor_class; };
  params["opengl_version"] = [] { return GraphicsValues().opengl_version; };
  params["graphics_driver_version"] = [] { return GraphicsValues().driver_version; };
  params["graphics_driver_publish_date"] = [] { return GraphicsValues().driver_date; };
  params["graphics_card_count"] = [] { return std::to_string(GraphicsValues().card_count); };
  params["second_graphics_type"] = [] { return GraphicsValues().second_renderer; };
  params["second_graphics_vendor"] = [] { return GraphicsValues().second_vendor; };
  params["second_graphics_driver_version"] = [] { return GraphicsValues().second_driver_version; };
  params["second_graphics_driver_publish_date"] = [] {
    return GraphicsValues().second_driver_date;
  };
  params["vdi_disc_type"] = [] { return std::to_string(GetImageDiscType()); };
  params["cpu_special_instruction"] = [] { return std::to_string(ProcessorInstructionSum()); };
  params["security_software_type"] = [] { return std::to_string(GetSecuritySoftwareType()); };
  params["l36"] = CachedL36;
  return params;
}

}  // namespace report
