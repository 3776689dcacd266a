// Owner of one open registry key handle (platform/base/scoped_owner.h for the interface): the
// key is closed with RegCloseKey exactly once, when the owner goes, on reset, or when a new key
// is received into it. The predefined roots need no owner.
//
//   platform::ScopedKey key;
//   if (RegOpenKeyExW(root, path, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return false;
#pragma once

#include "platform/base/scoped_owner.h"
#include "platform/registry/registry.h"

namespace platform {

using ScopedKey = ScopedOwner<HKEY, RegCloseKey>;

}  // namespace platform
