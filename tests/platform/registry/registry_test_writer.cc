// Test helper: writes COUNT REG_QWORD values "PREFIX-i" = i under HKLM\SUBKEY, each in its own
// call and through a key opened anew each time, so that several copies of this program
// contend for one store. Exit 0 when every call succeeded, else 1 with the failing code.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/wide.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"

int main(int argc, char** argv) {
  using namespace platform;
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_test_writer SUBKEY PREFIX COUNT\n");
    return 2;
  }
  const std::wstring subkey = Utf8ToWide(argv[1]);
  const std::wstring prefix = Utf8ToWide(argv[2]);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    ScopedKey key;
    const std::wstring path = subkey + L"\\" + prefix + L"-keys\\" + std::to_wstring(i % 7);
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, key.receive(), nullptr);
    // Receiving the next key closes this one.
    if (rc == ERROR_SUCCESS)
      rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE, key.receive(), nullptr);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "create failed: %ld\n", rc);
      return 1;
    }
    const uint64_t value = static_cast<uint64_t>(i);
    const std::wstring name = prefix + L"-" + std::to_wstring(i);
    rc = RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD,
                        reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "set failed: %ld\n", rc);
      return 1;
    }
  }
  return 0;
}
