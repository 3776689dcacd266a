// The store's name as users see it: in the uninstall entry, the start toast and the windows
// (their caption when the install description names no app).
#pragma once

inline constexpr wchar_t kStoreDisplayName[] = L"卓岚岚舟坊";
