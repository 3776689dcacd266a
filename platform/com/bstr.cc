#include <cstddef>
#include <cstdlib>
#include <cwchar>

#include "platform/com/com.h"

namespace platform {
namespace {

// Layout as in COM: a 4-byte byte count right before the characters, a terminating zero after
// them. The prefix block is padded so the characters stay aligned for wchar_t.
constexpr size_t kPrefix = alignof(std::max_align_t);

}  // namespace

BSTR SysAllocStringLen(const wchar_t* text, uint32_t length) {
  const size_t bytes = size_t{length} * sizeof(wchar_t);
  if (bytes / sizeof(wchar_t) != length || bytes > UINT32_MAX) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  const uint32_t stored = static_cast<uint32_t>(bytes);
  std::memcpy(block + kPrefix - sizeof stored, &stored, sizeof stored);
  auto* chars = reinterpret_cast<wchar_t*>(block + kPrefix);
  if (text != nullptr && length > 0) std::wmemcpy(chars, text, length);
  else if (length > 0) std::wmemset(chars, L'\0', length);
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof bytes, sizeof bytes);
  return bytes / sizeof(wchar_t);
}

}  // namespace platform
