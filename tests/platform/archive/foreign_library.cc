// A stand-in shared object with the archive library's entry points whose GetModuleProp reports
// FOREIGN_INTERFACE_TYPE and FOREIGN_VERSION, so the loader's interface check can be exercised.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct PropValue {
  uint16_t vt;
  uint16_t reserved[3];
  uint64_t value;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t CreateObject(const void*, const void*, void** out) {
  *out = nullptr;
  return static_cast<int32_t>(0x80004001u);
}

__attribute__((visibility("default"))) wchar_t* SysAllocString(const wchar_t*) { return nullptr; }

__attribute__((visibility("default"))) void SysFreeString(wchar_t*) {}

__attribute__((visibility("default"))) int32_t GetModuleProp(uint32_t id, PropValue* value) {
  std::memset(value, 0, sizeof(*value));
  value->vt = 19;  // a 32-bit unsigned number
  value->value = id == 0 ? FOREIGN_INTERFACE_TYPE : FOREIGN_VERSION;
  return 0;
}

}
