/*
 * Builds the wide strings the installer window shows: the download and install progress lines,
 * error text chosen by exit code, component names, drive advice, the quit question and the app
 * tips. Error texts come from a fixed map keyed by code, and component names from an array indexed
 * by the component type's value. Every other function formats names into a fixed template with
 * fmt.
 */
#include "src/wrapper/install_window_texts.h"

#include <map>

#include <fmt/xchar.h>

#include "common/env/display_name.h"
#include "src/wrapper/install_window.h"

namespace mirolan {
namespace {

// Built during static initialisation; read-only afterwards.
const std::map<int, std::wstring> kInstallErrorMessages = {
    {1, L"安装失败，请重试"},
    {2, L"网络下载失败，请检查网络后重新安装"},
    {3, L"安装失败，请重试"},
    {4, L"安装失败，请重试"},
    {5, L"安装失败，请重试"},
    {6, L"网络下载失败，请检查网络后重新安装"},
    {7, L"网络下载失败，请检查网络后重新安装"},
    {kNoThreadExitCode, L"安装失败，请重试"},
};

// Indexed by ComponentType's integer value, with entry 0 as the fallback name.
constexpr const wchar_t* kComponentNames[] = {
    L"Other",          L"岚舟坊组件", L"虚拟化组件",   L"Android子系统",
    L"邻语小程序组件", L"云游戏组件", L"ZR小程序组件",
};

}  // namespace

std::wstring ComponentDisplayName(std::optional<ComponentType> type) {
  // A missing type counts as kStore, and an index outside the array gives entry 0.
  const int index = static_cast<int>(type.value_or(ComponentType::kStore));
  if (index < 0 || index >= static_cast<int>(std::size(kComponentNames))) return kComponentNames[0];
  return kComponentNames[index];
}

std::wstring DownloadProgressText(double shown, const std::wstring& name) {
  // Two decimals, so 42.5 prints as "42.50%".
  return fmt::format(L"{:.2f}% 正在下载{}，请稍后...", shown, name);
}

std::wstring InstallProgressText(const std::wstring& name) {
  return fmt::format(L"正在安装{}，请稍后...", name);
}

// Codes without an entry give an empty string, which leaves the error label blank.
std::wstring InstallErrorMessage(int error_code) {
  const auto it = kInstallErrorMessages.find(error_code);
  return it == kInstallErrorMessages.end() ? std::wstring() : it->second;
}

std::wstring DriveAdviceText(wchar_t chosen, wchar_t recommended) {
  return fmt::format(
      L"该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验",
      chosen, recommended);
}

std::wstring QuitConfirmText(const std::wstring& name) {
  return fmt::format(L"确定要退出安装{}程序吗？", name);
}

std::wstring AppInstallTipsText(const std::wstring& app) {
  return fmt::format(L"安装{}，在电脑端使用{}", kStoreDisplayName, app);
}

}  // namespace mirolan
