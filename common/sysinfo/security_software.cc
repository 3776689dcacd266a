#include "common/sysinfo/security_software.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/utils/registry.h"
#include "common/utils/system.h"
#include "common/utils/text.h"
#include "platform/base/thread_start.h"
#include "platform/security_center/security_center.h"

namespace {

constexpr const wchar_t* kOrder[] = {L"瑞星", L"金山", L"机盾助手", L"360", L"火绒"};

// Built during static initialisation, as the table is wanted before anything runs.
const std::unordered_map<std::wstring, int> g_weights = {
    {L"机盾助手", 1}, {L"360", 10}, {L"金山", 100}, {L"瑞星", 1000}, {L"火绒", 10000}};

std::atomic<int> g_cached{-1};

// Owns the measuring thread; joined at process exit.
struct MeasureThread {
  std::once_flag once;
  std::thread thread;
  ~MeasureThread() {
    if (thread.joinable()) thread.join();
  }
};

// Made after the product environment, so it is destroyed (and the thread joined) before the
// environment the thread reads goes away.
MeasureThread& Measure() {
  ProductEnv::Instance();
  static MeasureThread measure;
  return measure;
}

}  // namespace

const std::unordered_map<std::wstring, int>& SecuritySoftwareWeights() { return g_weights; }

bool ContainsNoCase(const std::wstring& text, const wchar_t* part) {
  return utils::ContainsNoCase(std::wstring_view(text), std::wstring_view(part));
}

std::vector<std::wstring> QueryAntiVirusProducts() {
  std::vector<std::wstring> names;
  for (auto& name : platform::ListAntiVirusProducts()) {
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

namespace sysinfo {

int SecuritySoftwareSum(const std::vector<std::wstring>& names) {
  int sum = 0;
  std::vector<int> counted;
  for (const auto& name : names) {
    for (const wchar_t* key : kOrder) {
      if (name.find(key) == std::wstring::npos) continue;
      const int weight = g_weights.at(key);
      if (std::find(counted.begin(), counted.end(), weight) == counted.end()) {
        sum += weight;
        counted.push_back(weight);
      }
      break;
    }
  }
  return sum;
}

}  // namespace sysinfo

void DetectSecuritySoftware() {
  const int sum = sysinfo::SecuritySoftwareSum(QueryAntiVirusProducts());
  utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegistryKey(0),
                       L"SecuritySoftwareType", static_cast<uint64_t>(static_cast<int64_t>(sum)));
}

void SecuritySoftwareThreadProc() { DetectSecuritySoftware(); }

int GetSecuritySoftwareType() {
  const int cached = g_cached.load();
  if (cached != -1) return cached;
  if (ContainsNoCase(utils::ModuleFileName(), L"MirolanStore")) {
    MeasureThread& measure = Measure();
    // Without a thread (a process limit) the stored answer of an earlier measurement stays.
    std::call_once(measure.once, [&measure] {
      platform::StartThread(measure.thread, SecuritySoftwareThreadProc);
    });
  }
  const auto value = env::ReadRegQword(platform::HKEY_LOCAL_MACHINE,
                                       ProductEnv::Instance().RegistryKey(0), L"SecuritySoftwareType");
  if (!value) return 0;
  int expected = -1;
  const int read = static_cast<int>(static_cast<uint32_t>(*value));
  // The first value any thread read stays.
  return g_cached.compare_exchange_strong(expected, read) ? read : expected;
}
