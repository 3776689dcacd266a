#include "common/sysinfo/disk_image_type.h"

#include <atomic>
#include <cwctype>
#include <mutex>
#include <optional>
#include <thread>

#include "common/env/component_type.h"
#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/sysinfo/disk_drive_map.h"
#include "common/utils/registry.h"
#include "platform/base/thread_start.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_table.h"

namespace {

constexpr wchar_t kValueName[] = L"VDIImageDiscType";

// -1 until a value was read from the registry; afterwards it never changes.
std::atomic<int> g_cached{-1};

// Owns the measuring thread and joins it at process exit, so it never runs while the objects it
// uses are being destroyed. Built after ProductEnv and the registry were first used, and so
// destroyed before them.
class Measurement {
 public:
  // Without a thread (a process limit) the stored answer of an earlier measurement stays.
  Measurement() { platform::StartThread(thread_, ImageDiscTypeThreadProc); }
  ~Measurement() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

void DetectImageDiscType() {
  DiskDriveMap map;
  map.FindSsdDrives();

  uint64_t on_ssd = 0;
  if (!map.ssd_letters().empty()) {
    const std::wstring folder =
        ProductEnv::Instance().ComponentInstallDir(static_cast<int>(ComponentType::kImage));
    const std::optional<wchar_t> drive =
        folder.empty() ? std::nullopt : platform::DriveOfPath(platform::PathFromWide(folder));
    if (drive) {
      for (const wchar_t letter : map.ssd_letters()) {
        if (std::towupper(letter) == std::towupper(*drive)) {
          on_ssd = 1;
          break;
        }
      }
    }
  }
  utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegistryKey(0),
                       kValueName, on_ssd);
}

void ImageDiscTypeThreadProc() { DetectImageDiscType(); }

int GetImageDiscType() {
  const int cached = g_cached.load();
  if (cached != -1) return cached;

  const std::optional<uint64_t> stored = env::ReadRegQword(
      platform::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegistryKey(0), kValueName);

  static std::once_flag started;
  std::call_once(started, [] { static Measurement measurement; });

  if (!stored) return 0;
  int expected = -1;
  const int value = static_cast<int32_t>(static_cast<uint32_t>(*stored));
  // The first value read wins, also when two threads read at once.
  if (!g_cached.compare_exchange_strong(expected, value)) return expected;
  return value;
}
