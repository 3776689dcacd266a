/*
 * Wraps a PROPVARIANT that the archive library fills through Receive, and reads it back by type
 * through the As* getters. The static Put* writers fill PROPVARIANTs the library hands over.
 * Strings go through the LibraryApi's alloc_string and free_string, so each string is made and
 * released by the library's own allocator. Clear, run by Receive and the destructor, frees a held
 * string and zeroes the value, so each Receive starts from an empty slot.
 */
#include "platform/archive/prop_variant.h"

#include <cstring>

#include "platform/base/win32_error.h"

namespace platform::archive {

PropVariant::PropVariant(const LibraryApi& api) : api_(api) {}

PropVariant::~PropVariant() { Clear(); }

void PropVariant::Clear() {
  // Only a VT_BSTR is freed here; a value of any other type is just zeroed below.
  if (value_.vt == abi::VT_BSTR && value_.bstrVal != nullptr) api_.free_string(value_.bstrVal);
  value_ = abi::PROPVARIANT{};
}

abi::PROPVARIANT* PropVariant::Receive() {
  Clear();
  return &value_;
}

std::optional<std::wstring> PropVariant::AsString() const {
  if (value_.vt != abi::VT_BSTR) return std::nullopt;
  if (value_.bstrVal == nullptr) return std::wstring();
  // The length prefix, not the first zero, ends the text: a name with an embedded zero must
  // stay visible to the path checks.
  uint32_t bytes = 0;
  // The prefix is copied with memcpy rather than read through a cast pointer. For example, a
  // prefix of 8 with a 4-byte wchar_t gives a 2-character string.
  std::memcpy(&bytes, reinterpret_cast<const char*>(value_.bstrVal) - sizeof(uint32_t),
              sizeof(bytes));
  return std::wstring(value_.bstrVal, bytes / sizeof(wchar_t));
}

std::optional<uint32_t> PropVariant::AsUInt32() const {
  if (value_.vt != abi::VT_UI4) return std::nullopt;
  return value_.ulVal;
}

std::optional<uint64_t> PropVariant::AsUInt64() const {
  if (value_.vt == abi::VT_UI8) return value_.uhVal;
  // A VT_UI4 value widens here, so a size held in either width reads the same.
  if (value_.vt == abi::VT_UI4) return value_.ulVal;
  return std::nullopt;
}

std::optional<bool> PropVariant::AsBool() const {
  if (value_.vt != abi::VT_BOOL) return std::nullopt;
  // Any value other than VARIANT_FALSE counts as true, not only VARIANT_TRUE.
  return value_.boolVal != abi::VARIANT_FALSE;
}

std::optional<abi::FILETIME> PropVariant::AsFileTime() const {
  if (value_.vt != abi::VT_FILETIME) return std::nullopt;
  return value_.filetime;
}

abi::HRESULT PropVariant::PutString(const LibraryApi& api, const std::wstring& text,
                                    abi::PROPVARIANT* out) {
  // PutEmpty zeroes `out` without freeing anything it held.
  PutEmpty(out);
  abi::BSTR copy = api.alloc_string(text.c_str());
  // On a failed allocation `out` stays zeroed and the caller gets the out-of-memory HRESULT.
  if (copy == nullptr) return abi::HresultFromWin32(platform::ERROR_OUTOFMEMORY);
  out->vt = abi::VT_BSTR;
  out->bstrVal = copy;
  return abi::S_OK;
}

void PropVariant::PutUInt32(uint32_t value, abi::PROPVARIANT* out) {
  PutEmpty(out);
  out->vt = abi::VT_UI4;
  out->ulVal = value;
}

void PropVariant::PutUInt64(uint64_t value, abi::PROPVARIANT* out) {
  PutEmpty(out);
  out->vt = abi::VT_UI8;
  out->uhVal = value;
}

void PropVariant::PutBool(bool value, abi::PROPVARIANT* out) {
  PutEmpty(out);
  out->vt = abi::VT_BOOL;
  out->boolVal = value ? abi::VARIANT_TRUE : abi::VARIANT_FALSE;
}

void PropVariant::PutFileTime(abi::FILETIME value, abi::PROPVARIANT* out) {
  PutEmpty(out);
  out->vt = abi::VT_FILETIME;
  out->filetime = value;
}

void PropVariant::PutEmpty(abi::PROPVARIANT* out) { *out = abi::PROPVARIANT{}; }

}  // namespace platform::archive
