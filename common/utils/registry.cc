/*
 * Wraps the Win32 registry calls for the installer, with each opened key held in a ScopedHKey and
 * so closed on every return. Writes go through OpenForWrite, which opens or creates the key, and
 * WriteValue, which stores a byte vector the caller built. Texts are kept as UTF-16LE bytes ending
 * in a zero character, and 64-bit numbers as eight little-endian bytes that Get and WriteRegQword
 * agree on. DeleteRegTree calls itself once for each subkey, and RegisterUrlProtocol is six
 * WriteRegString calls.
 */
#include "common/utils/registry.h"

#include <vector>

#include "platform/base/wide.h"

namespace utils {
namespace {

using namespace platform;

// Opens the key for writing, creating it (and its parents) when missing. A second open
// covers another writer creating the key between our open and create.
ScopedHKey OpenForWrite(HKEY root, std::wstring_view sub_key) {
  const std::wstring path(sub_key);
  ScopedHKey key;
  // The plain open comes first, so an existing key is used as it is and only a missing one is
  // created.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, key.receive()) == ERROR_SUCCESS) return key;
  if (RegCreateKeyExW(root, path.c_str(), 0, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                      key.receive(), nullptr) == ERROR_SUCCESS)
    return key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, key.receive()) == ERROR_SUCCESS) return key;
  return ScopedHKey();
}

LSTATUS WriteValue(HKEY key, std::wstring_view value_name, DWORD type,
                   const std::vector<uint8_t>& bytes) {
  const std::wstring name(value_name);
  // The vector's size is the stored byte count, including any terminator the caller appended.
  return RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

std::wstring ReadRegString(HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                           std::wstring_view default_value) {
  const std::wstring path(sub_key);
  const std::wstring name(value_name);
  ScopedHKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.receive()) !=
      ERROR_SUCCESS)
    return std::wstring(default_value);

  DWORD type = REG_NONE;
  DWORD size = 0;
  // The first query passes no buffer and only learns the type and byte size. size < 2 rejects
  // values of zero or one byte.
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      !IsText(type) || size < 2)
    return std::wstring(default_value);

  // Whole UTF-16 characters only: an odd byte count cannot be read into them.
  std::vector<uint8_t> buffer(size & ~DWORD{1}, 0);
  // The second query gets the rounded size. A value that grew between the two queries makes it
  // fail (ERROR_MORE_DATA), and the default is returned.
  size = static_cast<DWORD>(buffer.size());
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, buffer.data(), &size) !=
          ERROR_SUCCESS ||
      !IsText(type))
    return std::wstring(default_value);
  // The value was emptied between the two queries.
  if (size == 0) return std::wstring();
  // Example: "ab" is stored as 61 00 62 00 00 00. That gives size 6 with the last two bytes zero,
  // so it is read as L"ab"; a value without that terminator gives the default.
  if (size % 2 != 0 || buffer[size - 2] != 0 || buffer[size - 1] != 0)
    return std::wstring(default_value);
  std::wstring text = Utf16LeBytesToWide(buffer.data(), size);
  // Cuts at the first zero, so stored "a\0b\0" gives L"a". The checked terminator means find
  // always hits.
  return text.substr(0, text.find(L'\0'));
}

bool WriteRegString(HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                    std::wstring_view value) {
  ScopedHKey key = OpenForWrite(root, sub_key);
  if (!key) return false;
  // With an empty name and text, the opened or created key is the whole effect and no default
  // value is written.
  if (value_name.empty() && value.empty()) return true;
  if (value.data() == nullptr) return false;  // no text: ERROR_INVALID_DATA on Windows
  // Example: L"a\0b" becomes bytes 61 00, then gets the two terminator bytes below, so four bytes
  // are written.
  std::vector<uint8_t> bytes = WideToUtf16LeBytes(value.substr(0, value.find(L'\0')));
  bytes.push_back(0);
  bytes.push_back(0);
  return WriteValue(key.get(), value_name, REG_SZ, bytes) == ERROR_SUCCESS;
}

bool WriteRegQword(HKEY root, std::wstring_view sub_key, std::wstring_view value_name,
                   uint64_t value) {
  ScopedHKey key = OpenForWrite(root, sub_key);
  if (!key) return false;
  std::vector<uint8_t> bytes(8);
  // Byte i holds bits 8i to 8i+7. For example, 0x0102 becomes 02 01 00 00 00 00 00 00, the order
  // Get reads back.
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return WriteValue(key.get(), value_name, REG_QWORD, bytes) == ERROR_SUCCESS;
}

bool DeleteRegValue(HKEY root, std::wstring_view sub_key, std::wstring_view value_name) {
  const std::wstring path(sub_key);
  ScopedHKey key;
  if (LSTATUS rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, key.receive());
      rc != ERROR_SUCCESS)
    return rc == ERROR_FILE_NOT_FOUND;
  const std::wstring name(value_name);
  const LSTATUS rc = RegDeleteValueW(key.get(), name.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool DeleteRegTree(std::wstring_view sub_key) {
  std::wstring path(sub_key);
  // RegDeleteKeyW removes only a key that has no subkeys. Such a key is done here, and one with
  // subkeys goes on to the loop below.
  if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS) return true;

  ScopedHKey key;
  if (LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                                 key.receive());
      rc != ERROR_SUCCESS)
    return rc == ERROR_FILE_NOT_FOUND;

  // The separator is added once, so child paths are built as parent\child.
  if (path.empty() || path.back() != L'\\') path += L'\\';
  while (true) {
    wchar_t name[260];
    DWORD chars = 260;
    // Index 0 every time, because each deleted subkey moves the next one to index 0. No more
    // subkeys, or any other enumeration error, ends the loop.
    if (RegEnumKeyExW(key.get(), 0, name, &chars, nullptr) != ERROR_SUCCESS) break;
    // A child that cannot be deleted stops the loop, since asking for index 0 again would return
    // that same child forever. The key then still has subkeys and the final delete fails.
    if (!DeleteRegTree(path + std::wstring(name, chars))) break;
  }
  key.reset();
  // sub_key is used rather than path, because path has gained a trailing backslash.
  return RegDeleteKeyW(HKEY_LOCAL_MACHINE, std::wstring(sub_key).c_str()) == ERROR_SUCCESS;
}

bool RegisterUrlProtocol(std::wstring_view scheme, std::wstring_view description,
                         std::wstring_view program) {
  const std::wstring key(scheme);
  const std::wstring exe(program);
  // `&=` on bool does not short-circuit, so every later write still runs after a failed one.
  bool ok = true;
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key, L"", description);
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key, L"URL Protocol", exe);
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key + L"\\DefaultIcon", L"", exe + L",1");
  // An empty name with an empty text only creates the key (see WriteRegString).
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key + L"\\shell", L"", L"");
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key + L"\\shell\\open", L"", L"");
  // Example: program C:\App\run.exe gives the command "C:\App\run.exe" "%1".
  ok &= WriteRegString(HKEY_CLASSES_ROOT, key + L"\\shell\\open\\command", L"",
                       L"\"" + exe + L"\" \"%1\"");
  return ok;
}

DurationStamp::DurationStamp(std::wstring value_name, std::wstring_view product_key)
    : value_name_(std::move(value_name)),
      key_path_(value_name_.empty() ? std::wstring() : std::wstring(product_key) + L"\\Duration") {}

uint64_t DurationStamp::Get() const {
  if (key_path_.empty()) return default_value_;
  ScopedHKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                    key.receive()) != ERROR_SUCCESS)
    return 0;
  uint8_t bytes[8] = {};
  DWORD type = REG_NONE;
  // The buffer holds 8 bytes, so a longer value makes the query fail and gives 0.
  DWORD size = sizeof bytes;
  if (RegQueryValueExW(key.get(), value_name_.c_str(), nullptr, &type, bytes, &size) !=
          ERROR_SUCCESS ||
      type != REG_QWORD)
    return 0;
  uint64_t value = 0;
  // Rebuilds the number from its little-endian bytes, the reverse of WriteRegQword.
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace utils
