// Owner of one open registry key handle: the handle is closed when the owner goes. Not
// copyable; used by one thread at a time. The predefined roots need no owner.
#pragma once

#include "platform/registry/registry.h"

namespace platform {

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  // Where an opening call stores the new handle; only for an owner that holds none yet.
  HKEY* out() { return &key_; }
  // The handle, null when none was opened.
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace platform
