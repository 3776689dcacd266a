// The engine's registry work: product values before and after the components, the uninstall
// entry, the URL scheme and the store's auto-start switches.
#include <string>

#include <fmt/xchar.h>

#include "common/env/display_name.h"
#include "common/env/product_env.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "common/utils/text.h"
#include "platform/base/wide.h"
#include "src/impl/install.h"

namespace mirolan {
namespace {

constexpr wchar_t kUninstallKeyFormat[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}";
constexpr wchar_t kPublisher[] = L"Zorvane Technology Co., Ltd.";

// Every registry write of the engine that fails names what was lost in the log; the store
// gives up on a lock another process holds after its bound, so this is how a busy store shows.
void LogWriteFailure(std::wstring_view key, std::wstring_view value_name) {
  Logger::Instance().Log("write registry fail: {}\\{}", utils::WideToUtf8(key),
                         utils::WideToUtf8(value_name));
}

bool WriteProductString(std::wstring_view name, std::wstring_view value) {
  const std::wstring key = ProductEnv::Instance().RegistryKey(0);
  if (utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, name, value)) return true;
  LogWriteFailure(key, name);
  return false;
}

}  // namespace

bool Install::SetPreRegistry() {
  // First of all the machine changes: until the mark is cleared at the very end, nothing this
  // run writes (the store's version, its files) makes the product count as installed. Without
  // the mark the flow stops here, before any component is installed.
  const bool marked = ProductEnv::Instance().SetInstallInProgress();
  if (!marked) LogWriteFailure(ProductEnv::Instance().RegistryKey(0), L"InstallInProgress");
  const bool path_written = WriteProductString(L"InstallPath", config_.install_dir_);
  const bool data_written = WriteProductString(L"MirolanData", config_.data_dir_);
  return marked && path_written && data_written;
}

bool Install::SetPostRegistry() {
  if (!WriteProductString(L"Version", utils::Utf8ToWide(run_.main_version()))) return false;
  return WriteProductString(L"ExperimentId", utils::Utf8ToWide(run_.experiment_id()));
}

void Install::WriteUninstallInfo() {
  const std::wstring store_folder = ProductEnv::Instance().ComponentFolder(1);
  const auto in_store = [&](const char* file) {
    return platform::WideFromPath(platform::PathFromWide(store_folder) / file);
  };
  const std::wstring uninstaller = in_store("Uninstall.exe");
  WriteUninstallEntry(L"Mirolan", uninstaller, uninstaller, kStoreDisplayName,
                      utils::Utf8ToWide(run_.main_version()), kPublisher);
  if (!utils::RegisterUrlProtocol(L"Mirolan", L"Mirolan class", in_store("MirolanLauncher.exe")))
    LogWriteFailure(L"HKEY_CLASSES_ROOT\\Mirolan", L"");
}

bool Install::WriteUninstallEntry(std::wstring_view name, std::wstring_view uninstall_string,
                                  std::wstring_view icon, std::wstring_view display_name,
                                  std::wstring_view display_version,
                                  std::wstring_view publisher) {
  const std::wstring key = fmt::format(fmt::runtime(kUninstallKeyFormat), name);
  bool all = true;
  const auto write = [&](std::wstring_view value_name, std::wstring_view value) {
    if (utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, value_name, value)) return;
    LogWriteFailure(key, value_name);
    all = false;
  };
  write(L"DisplayIcon", icon);
  write(L"DisplayName", display_name);
  write(L"DisplayVersion", display_version);
  write(L"Publisher", publisher);
  write(L"UninstallString", uninstall_string);
  return all;
}

void Install::EndInstallInProgress() {
  // A mark left behind only makes the next run install again.
  if (!ProductEnv::Instance().ClearInstallInProgress()) {
    Logger::Instance().Log("clear install in progress mark fail");
  }
}

void Install::WriteStoreSwitches() {
  const uint64_t on = config_.auto_start_market_.load() != 0 ? 1 : 0;
  const std::wstring key = ProductEnv::Instance().StoreSettingsKey();
  for (const wchar_t* name : {L"MirolanAutoStartSwitch", L"AppStoreAutoStartSwitch"}) {
    if (!utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, key, name, on))
      LogWriteFailure(key, name);
  }
}

}  // namespace mirolan
