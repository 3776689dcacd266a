// A property value that frees what it holds. Values come from the library (strings it
// allocated) or go to it (strings allocated with its own allocator, which the library frees),
// so the library's string functions are always used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/archive/abi.h"
#include "platform/archive/library_api.h"

namespace platform::archive {

class PropVariant {
 public:
  explicit PropVariant(const LibraryApi& api);
  ~PropVariant();
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;

  // Slot for the library to fill; whatever was held is freed first.
  abi::PROPVARIANT* Receive();

  // The held value when it has the matching type, else nothing.
  std::optional<std::wstring> AsString() const;
  std::optional<uint32_t> AsUInt32() const;
  std::optional<uint64_t> AsUInt64() const;
  std::optional<bool> AsBool() const;
  std::optional<abi::FILETIME> AsFileTime() const;

  // Writers used when answering the library's questions: fill `out` (which the library owns
  // and frees) directly.
  static abi::HRESULT PutString(const LibraryApi& api, const std::wstring& text,
                                abi::PROPVARIANT* out);
  static void PutUInt32(uint32_t value, abi::PROPVARIANT* out);
  static void PutUInt64(uint64_t value, abi::PROPVARIANT* out);
  static void PutBool(bool value, abi::PROPVARIANT* out);
  static void PutFileTime(abi::FILETIME value, abi::PROPVARIANT* out);
  static void PutEmpty(abi::PROPVARIANT* out);

 private:
  void Clear();

  const LibraryApi& api_;
  abi::PROPVARIANT value_{};
};

}  // namespace platform::archive
