// Registry helpers of the installer: text reads, text and 64-bit writes, tree deletion, the
// URL-scheme registration and the duration stamp. Key paths, value names and texts are wide
// texts. All access is to the 64-bit view. Failure is reported by the result only; nothing is
// logged and nothing is kept between calls, so any thread may call any of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"

namespace utils {

// The installer's name for the registry key owner (platform/registry/scoped_key.h).
using ScopedHKey = platform::ScopedKey;

// A REG_SZ or REG_EXPAND_SZ value (unexpanded), up to its first zero character. The default
// text when the key or value is missing, the type is another one, the value is shorter than
// one character, its byte count is odd or its last character is not a terminating zero; an
// empty text when it holds no bytes at the second read.
std::wstring ReadRegString(platform::HKEY root, std::wstring_view sub_key,
                           std::wstring_view value_name, std::wstring_view default_value);

// Writes a REG_SZ value (the text up to its first zero, plus a terminating zero), creating the
// key and its parents when missing. With an empty name and an empty text it only makes sure
// the key exists. A view without text (null data, e.g. a default-constructed view) with a
// name is "no text" and fails; pass L"" for an empty text.
bool WriteRegString(platform::HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                    std::wstring_view value);

// Writes a REG_QWORD value (8 bytes), creating the key and its parents when missing.
bool WriteRegQword(platform::HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                   uint64_t value);

// Deletes the value `value_name` of `sub_key`. True when the value is gone, also when it or
// its key did not exist.
bool DeleteRegValue(platform::HKEY root, std::wstring_view sub_key, std::wstring_view value_name);

// Deletes the key `sub_key` under HKEY_LOCAL_MACHINE with all its subkeys and values. True
// when the key is gone, also when it did not exist. An empty `sub_key` (the whole hive) fails.
bool DeleteRegTree(std::wstring_view sub_key);

// Registers the URL scheme `scheme` under HKEY_CLASSES_ROOT with six writes: the key's
// default value `description`, its "URL Protocol" value `program`, DefaultIcon = program
// followed by ",1", the keys shell and shell\open, and shell\open\command =
// "\"program\" \"%1\"". Every write is attempted; true only when all six succeeded.
bool RegisterUrlProtocol(std::wstring_view scheme, std::wstring_view description,
                         std::wstring_view program);

// A named 64-bit time stamp kept as a REG_QWORD under HKEY_CURRENT_USER in the "Duration"
// subkey of the product key. Its user writes it with WriteRegQword(HKEY_CURRENT_USER,
// key_path(), value_name(), value).
class DurationStamp {
 public:
  // `product_key` is the product's key path below the hive ("SOFTWARE\Zorvane\Mirolan").
  // An empty value name gives an empty key path.
  DurationStamp(std::wstring value_name, std::wstring_view product_key);

  // The stored value when it is a REG_QWORD; the default (0) when the key path is empty; 0
  // when the key or value is missing or of another type.
  uint64_t Get() const;

  const std::wstring& value_name() const { return value_name_; }
  const std::wstring& key_path() const { return key_path_; }
  uint64_t default_value() const { return default_value_; }

 private:
  std::wstring value_name_;
  std::wstring key_path_;
  uint64_t default_value_ = 0;
};

}  // namespace utils
