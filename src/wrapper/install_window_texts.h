// The texts the installer window builds from what the engine tells it: the progress line of a
// download or of a component's installation, the message shown for a failed run, and the
// drive advice of the folder picker. Pure functions, no window needed; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/env/component_type.h"

namespace mirolan {

// Text colour of the progress line once the installation failed.
inline constexpr uint32_t kErrorTextColor = 0xFFFF0055;

// The component as users know it; type 1's name when absent. Type 7 has no name of its own
// and reads as type 0 ("Other").
std::wstring ComponentDisplayName(std::optional<ComponentType> type);

// "{shown:.2f}% 正在下载{name}，请稍后...".
std::wstring DownloadProgressText(double shown, const std::wstring& name);
// "正在安装{name}，请稍后...".
std::wstring InstallProgressText(const std::wstring& name);

// The message of a failed run by its exit code; empty for a code without one (0, 8, 9, 101, ...).
std::wstring InstallErrorMessage(int error_code);

// The drive advice when the chosen folder lies on drive `chosen` and `recommended` is the
// solid-state drive the installer would use.
std::wstring DriveAdviceText(wchar_t chosen, wchar_t recommended);

// "确定要退出安装{name}程序吗？".
std::wstring QuitConfirmText(const std::wstring& name);

// "安装{store}，在电脑端使用{app}".
std::wstring AppInstallTipsText(const std::wstring& app);

}  // namespace mirolan
