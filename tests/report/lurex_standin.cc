// A stand-in for the device-id library, with its two exports. "a1" refuses the app key
// "FAILFAILFAILFAIL"; "b" answers a fixed id. Built without "a1" when LUREX_NO_INIT is defined.
#include <cstdint>
#include <cstring>

extern "C" {

#ifndef LUREX_NO_INIT
__attribute__((visibility("default"))) int32_t a1(const char* app_key, int32_t, const char*,
                                                  const char*, const char*, uint8_t) {
  return std::strcmp(app_key, "FAILFAILFAILFAIL") == 0 ? 7 : 0;
}
#endif

__attribute__((visibility("default"))) int32_t b(const char*, char* buffer, int32_t size) {
  static const char kId[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  if (size < static_cast<int32_t>(sizeof kId)) return 1;
  std::memcpy(buffer, kId, sizeof kId);
  return 0;
}

}  // extern "C"
