// Small start-up pieces: the machine id in the registry and the leftover temporary resources.
#include <filesystem>
#include <system_error>

#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "src/boot/boot.h"

namespace mirolan {

void SaveSvid(const std::string& machine_id) {
  const std::wstring text = utils::Utf8ToWide(machine_id);
  const std::wstring key = ProductEnv::Instance().EnvKey();
  // Both writes are made whatever the first gave; a failed one is only logged.
  if (!utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, L"svid", text))
    Logger::Instance().Log("write registry fail: HKEY_LOCAL_MACHINE svid");
  if (!utils::WriteRegString(platform::HKEY_CURRENT_USER, key, L"svid", text))
    Logger::Instance().Log("write registry fail: HKEY_CURRENT_USER svid");
}

void ClearInstallResources() {
  std::error_code ec;
  std::filesystem::remove_all(platform::PathFromWide(ProductEnv::Instance().TempDir(2)), ec);
}

}  // namespace mirolan
