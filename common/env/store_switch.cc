#include <string>
#include <unordered_map>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"

namespace {

// Defaults of the store's switches, by name. Built during static initialisation.
const std::unordered_map<std::string, int> kStoreSwitchDefaults = {
    {"PreDownloadSwitch", 1},
};

// A name missing from the table is a caller error: at() throws std::out_of_range.
int StoreSwitch(const std::string& name, const std::wstring& value_name) {
  const int fallback = kStoreSwitchDefaults.at(name);
  return env::ReadRegNumber(platform::HKEY_CURRENT_USER, ProductEnv::Instance().StoreSettingsKey(),
                            value_name, fallback);
}

}  // namespace

int GetStoreSwitch() { return StoreSwitch("PreDownloadSwitch", L"PreDownloadSwitch"); }
