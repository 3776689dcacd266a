/*
 * Exercises the registry-style key and value calls against a store that lives in a temporary
 * machine root, which the fixture gives each test. The fixture wraps creation, typed writes,
 * two-phase reads and enumeration, and returns raw status codes for the tests to check. The tests
 * cover create disposition, buffer sizing with ERROR_MORE_DATA, case-insensitive but
 * case-preserving names, handles to deleted keys, write denial, access rights held on a handle,
 * and path limits. They also check how unusable, damaged or planted store files are reported. Some
 * tests open the SQLite file directly to damage rows, or repoint the root variable and then call
 * Activate to restore it.
 */
#include "platform/registry/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wide.h"
#include "platform/registry/scoped_key.h"
#include "tests/platform/registry/temp_root.h"

namespace {

using namespace platform;

// A key handle closed at the end of the test.
using Key = ScopedKey;

// Narrows each int to a byte, so the tables can give byte values as plain literals. For example,
// 0x80 becomes the byte 128.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A REG_SZ payload: the UTF-16LE bytes of the text plus a two-byte terminator. L"hello" gives 10 +
// 2 = 12 bytes, the size the query test expects.
std::vector<uint8_t> Sz(std::wstring_view text) {
  auto bytes = WideToUtf16LeBytes(text);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Every test gets a fresh store through root_. The helpers return the LSTATUS unchanged so tests
// can assert on exact codes.
class RegistryTest : public ::testing::Test {
 protected:
  // Full rights, so the handle can be used for any later call. receive() hands out the slot, and
  // the ScopedKey test shows this closes any key already held in it.
  LSTATUS Create(HKEY root, const wchar_t* path, Key* key, DWORD* disposition = nullptr) {
    return RegCreateKeyExW(root, path, 0, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, key->receive(),
                           disposition);
  }
  // Creates each of `names` below `key`.
  void CreateSubKeys(HKEY key, std::initializer_list<const wchar_t*> names) {
    // An ASSERT failure inside a helper only returns from the helper. The loop stops, but the
    // calling test goes on.
    for (const wchar_t* name : names) {
      Key child;
      ASSERT_EQ(Create(key, name, &child), ERROR_SUCCESS);
    }
  }
  // The size is the vector's exact byte count, so an empty vector writes a zero-length value.
  LSTATUS Set(HKEY key, const wchar_t* name, DWORD type, const std::vector<uint8_t>& data) {
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  // Reads a value in the two phases callers use; the status of the failing phase otherwise.
  LSTATUS Get(HKEY key, const wchar_t* name, DWORD* type, std::vector<uint8_t>* data) {
    // First phase: a null buffer only asks for the size and the type.
    DWORD size = 0;
    if (LSTATUS rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        rc != ERROR_SUCCESS)
      return rc;
    // The 0xEE fill makes any byte the second call leaves untouched visible. The resize then trims
    // the data to the size that call reported.
    data->assign(size, 0xEE);
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    data->resize(size);
    return rc;
  }
  std::vector<std::wstring> SubKeyNames(HKEY key) {
    std::vector<std::wstring> names;
    // Walks indexes from zero until ERROR_NO_MORE_ITEMS. Any other code is recorded and ends the
    // walk, so the loop never spins on an error.
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      // Reset every round, because a successful call replaces it with the name length, terminator
      // not counted.
      DWORD chars = 256;
      LSTATUS rc = RegEnumKeyExW(key, i, name, &chars, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    return names;
  }
  // The same walk as SubKeyNames, over value names. Type and data are not asked for.
  std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD chars = 256;
      LSTATUS rc = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    return names;
  }

  // Built when the fixture is constructed, before each test body, so every registry call in a test
  // goes to that test's own store.
  mirolan_test::TempMachineRoot root_;
};

// After a single create, the store must exist as a regular file under registry/ in the active
// root.
TEST_F(RegistryTest, StoreFileLivesInTheMachineRoot) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\A", &key), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_regular_file(root_.path() / "registry" / "registry.db"));
}

// One create makes the missing middle key as well. A second create of the same path reports
// REG_OPENED_EXISTING_KEY, and the middle key can then be opened by itself.
TEST_F(RegistryTest, CreateKey_CreatesParentsAndReportsDisposition) {
  Key first, second, parent;
  DWORD disposition = 0;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", &first, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", &second, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", 0, KEY_READ, parent.receive()),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, OpenKey_MissingKeyIsFileNotFound) {
  Key key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", 0, KEY_READ, key.receive()),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves the slot null, not holding a half-made handle.
  EXPECT_EQ(key.get(), nullptr);
  // A path whose middle key is missing fails the same way as one whose last key is missing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nope\\Deeper", 0, KEY_READ, key.receive()),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QueryValue_TwoPhasesMoreDataAndMissing) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Q", &key), ERROR_SUCCESS);
  const auto text = Sz(L"hello");  // 12 bytes
  ASSERT_EQ(Set(key.get(), L"Greeting", REG_SZ, text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"Greeting", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);

  std::vector<uint8_t> small(5);
  // A 5-byte buffer is too small for 12 bytes. The call gives ERROR_MORE_DATA, sets size to the 12
  // needed, and still reports the type.
  size = 5;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Greeting", nullptr, &type, small.data(), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(type, REG_SZ);

  std::vector<uint8_t> big(40, 0xEE);
  size = 40;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"Greeting", nullptr, nullptr, big.data(), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 12), text);
  EXPECT_EQ(big[12], 0xEE);  // nothing written past the value

  // Preset to 77 to show that a missing value leaves the out parameters untouched.
  type = 77;
  size = 40;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Missing", nullptr, &type, big.data(), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(type, 77u);
  // A buffer without a size pointer is rejected. With neither buffer nor size, the call only
  // checks that the value exists.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Greeting", nullptr, nullptr, big.data(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Greeting", nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, SetValue_TypedBytesRoundTripExactly) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  // Bytes are stored as given, whatever the type says. Odd-sized and unterminated strings, a
  // two-byte DWORD, an empty binary and an unknown type number must all come back unchanged.
  const Case cases[] = {
      {L"sz", REG_SZ, Sz(L"C:\\Program Files\\安装")},
      {L"sz odd size", REG_SZ, Bytes({0x41, 0x00, 0x42})},
      {L"sz unterminated", REG_SZ, Bytes({0x41, 0x00, 0x42, 0x00})},
      {L"sz one zero", REG_SZ, Bytes({0x00, 0x00})},
      {L"expand", REG_EXPAND_SZ, Sz(L"%TEMP%\\x")},
      {L"dword", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
      {L"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x80})},
      {L"dword wrong size", REG_DWORD, Bytes({1, 2})},
      {L"binary", REG_BINARY, Bytes({0, 0xFF, 0, 0x10})},
      {L"binary empty", REG_BINARY, {}},
      {L"multi", REG_MULTI_SZ, Bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0})},
      {L"none", REG_NONE, Bytes({9})},
      {L"odd type", 0x12345, Bytes({1, 2, 3})},
  };
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Types", &key), ERROR_SUCCESS);
  // All values are written before any is read, so they must coexist in one key without disturbing
  // each other.
  for (const auto& c : cases) ASSERT_EQ(Set(key.get(), c.name, c.type, c.data), ERROR_SUCCESS);
  for (const auto& c : cases) {
    // Names the failing case in the output, because the same assertions run for every row.
    SCOPED_TRACE(WideToUtf8(c.name));
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(key.get(), c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
}

TEST_F(RegistryTest, SetValue_OverwriteChangesTypeAndData) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Over", &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"ChannelId", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"ChannelId", REG_QWORD, Bytes({2, 0, 0, 0, 0, 0, 0, 0})),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Get(key.get(), L"ChannelId", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(data, Bytes({2, 0, 0, 0, 0, 0, 0, 0}));
  // The overwrite replaced the entry in place rather than adding a second value with the same
  // name.
  EXPECT_EQ(ValueNames(key.get()).size(), 1u);
}

TEST_F(RegistryTest, Names_CaseInsensitiveAndCasePreserving) {
  Key key, again, unicode;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\ZORVANE\\mIrOlAn", 0, KEY_ALL_ACCESS,
                          again.receive()),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"InstallPath", REG_SZ, Sz(L"first")), ERROR_SUCCESS);
  // INSTALLPATH folds to the same name as InstallPath, so this overwrites it. Listing below still
  // shows the first spelling.
  ASSERT_EQ(Set(again.get(), L"INSTALLPATH", REG_SZ, Sz(L"second")), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Get(key.get(), L"installpath", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Sz(L"second"));
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::wstring>{L"InstallPath"});

  Key parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZORVANE", 0, KEY_READ, parent.receive()),
            ERROR_SUCCESS);
  // Subkeys also keep the spelling they were created with, even when opened under another case.
  EXPECT_EQ(SubKeyNames(parent.get()), std::vector<std::wstring>{L"Mirolan"});

  // Beyond ASCII: Cyrillic, accented Latin and the two lower-case sigmas fold together.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Ключ\\été\\σς", &unicode), ERROR_SUCCESS);
  Key upper;
  DWORD disposition = 0;
  // Each component folds onto the key made above. Both σ and ς match Σ, so the create only opens
  // the existing key.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"КЛЮЧ\\ÉTÉ\\ΣΣ", &upper, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryTest, DefaultValue_NullAndEmptyNameAreTheSame) {
  Key key;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Mirolan", &key), ERROR_SUCCESS);
  // A null name writes the default value. The empty name reads it back and deletes it, so the two
  // name one slot.
  ASSERT_EQ(Set(key.get(), nullptr, REG_SZ, Sz(L"Mirolan class")), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Get(key.get(), L"", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Sz(L"Mirolan class"));
  EXPECT_EQ(RegDeleteValueW(key.get(), L""), ERROR_SUCCESS);
  EXPECT_EQ(Get(key.get(), nullptr, &type, &data), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteKey_ResultCodes) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child", &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"v", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
  // A key that still has a subkey cannot be deleted: ERROR_ACCESS_DENIED. Only a key with no
  // subkeys goes.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Missing"), ERROR_FILE_NOT_FOUND);
  // The lower-case name matches Child, and the key's own value is removed with it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del"), ERROR_SUCCESS);
  // An empty path would name the hive root itself, which is refused for both the machine hive and
  // the classes root.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L""), ERROR_ACCESS_DENIED);
  // A key created again at the same path starts without the old values.
  Key fresh;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\Child", &fresh), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Get(fresh.get(), L"v", &type, &data), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeletedKey_OldHandleGetsKeyDeleted) {
  Key key, other;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Gone", &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"v", REG_SZ, Sz(L"x")), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Gone"), ERROR_SUCCESS);
  // Identity, not path: a new key at the same path does not revive the old handle.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Gone", &other), ERROR_SUCCESS);

  DWORD size = 0;
  // Every use of the old handle gives ERROR_KEY_DELETED: read, write, enumerate, create below it,
  // and open through it.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(Set(key.get(), L"v", REG_SZ, Sz(L"y")), ERROR_KEY_DELETED);
  wchar_t name[16];
  DWORD chars = 16;
  EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &chars, nullptr), ERROR_KEY_DELETED);
  Key sub;
  EXPECT_EQ(Create(key.get(), L"Sub", &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(key.get(), nullptr, 0, KEY_READ, sub.receive()), ERROR_KEY_DELETED);
  // Closing the stale handle still succeeds, so owners can release it normally.
  EXPECT_EQ(RegCloseKey(key.get()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, CloseKey_InvalidAndDoubleCloseAndPredefined) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\C", 0, 0, KEY_READ, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A second close, a null handle and a made-up value are all ERROR_INVALID_HANDLE. A predefined
  // root closes successfully.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x12345678})), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  DWORD size = 0;
  // The handle closed above can no longer be used for a query either.
  EXPECT_EQ(RegQueryValueExW(key, L"", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, Enumeration_OrderAndEnd) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Enum", &key), ERROR_SUCCESS);
  CreateSubKeys(key.get(), {L"beta", L"Alpha", L"gamma", L"ALPHA2"});
  // Subkeys in folded-name order, whatever the creation order.
  EXPECT_EQ(SubKeyNames(key.get()),
            (std::vector<std::wstring>{L"Alpha", L"ALPHA2", L"beta", L"gamma"}));
  // Values in the order of their first write; an overwrite keeps the place.
  for (const wchar_t* name : {L"z", L"a", L"m"})
    ASSERT_EQ(Set(key.get(), name, REG_DWORD, Bytes({0, 0, 0, 0})), ERROR_SUCCESS);
  // Z folds to z, so this overwrites z in place and the order stays z, a, m.
  ASSERT_EQ(Set(key.get(), L"Z", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::wstring>{L"z", L"a", L"m"}));

  wchar_t name[8];
  DWORD chars = 8;
  // An index equal to the count (4 subkeys, 3 values) marks the end.
  EXPECT_EQ(RegEnumKeyExW(key.get(), 4, name, &chars, nullptr), ERROR_NO_MORE_ITEMS);
  chars = 8;
  EXPECT_EQ(RegEnumValueW(key.get(), 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // "ALPHA2" needs 7 characters with its terminator.
  chars = 6;
  EXPECT_EQ(RegEnumKeyExW(key.get(), 1, name, &chars, nullptr), ERROR_MORE_DATA);
  chars = 7;
  // On success, chars is rewritten to the length without the terminator: 6.
  ASSERT_EQ(RegEnumKeyExW(key.get(), 1, name, &chars, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(chars, 6u);
  EXPECT_EQ(std::wstring(name), L"ALPHA2");
}

TEST_F(RegistryTest, EnumValue_ReturnsTypeAndDataWithMoreData) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\EnumV", &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"q", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})), ERROR_SUCCESS);
  wchar_t name[4];
  DWORD chars = 4, type = 0, size = 4;
  uint8_t data[8] = {};
  // The 4-character name buffer fits "q", but a 4-byte data buffer is too small for 8 bytes. The
  // call gives ERROR_MORE_DATA and sets size to 8.
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &chars, nullptr, &type, data, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  chars = 4;
  size = 8;
  ASSERT_EQ(RegEnumValueW(key.get(), 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"q");
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(data[7], 8);
}

TEST_F(RegistryTest, Enumeration_DeletingIndexZeroUntilNoMoreItems) {
  Key key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Drain", &key), ERROR_SUCCESS);
  for (int i = 0; i < 5; ++i) {
    Key child;
    ASSERT_EQ(Create(key.get(), std::to_wstring(i).c_str(), &child), ERROR_SUCCESS);
  }
  int deleted = 0;
  wchar_t name[260];
  DWORD chars = 260;
  // Always reading index 0 works because each delete moves the remaining keys down. The loop ends
  // with ERROR_NO_MORE_ITEMS once all five are gone.
  while (RegEnumKeyExW(key.get(), 0, name, &chars, nullptr) == ERROR_SUCCESS) {
    ASSERT_EQ(RegDeleteKeyW(key.get(), name), ERROR_SUCCESS);
    ++deleted;
    // Reset because the enumeration overwrote it with the last name's length.
    chars = 260;
  }
  EXPECT_EQ(deleted, 5);
}

TEST_F(RegistryTest, ClassesRoot_IsLocalMachineSoftwareClasses) {
  Key through_classes, through_machine;
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Mirolan\\shell", &through_classes), ERROR_SUCCESS);
  ASSERT_EQ(Set(through_classes.get(), L"x", REG_SZ, Sz(L"1")), ERROR_SUCCESS);
  // A key made through the classes root is found under the machine hive's SOFTWARE\Classes, even
  // with different case in the path.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Mirolan\\Shell", 0, KEY_READ,
                          through_machine.receive()),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Get(through_machine.get(), L"x", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Sz(L"1"));
  // The user hive is a tree of its own.
  Key user;
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\Mirolan", 0, KEY_READ, user.receive()),
      ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesRoot_IsRecreatedWhenItsKeyWasDeleted) {
  // With SOFTWARE gone, the classes root has nothing to open. A create through it rebuilds the
  // path on the machine hive.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE"), ERROR_SUCCESS);
  Key key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_READ, key.receive()),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Mirolan", &key), ERROR_SUCCESS);
  Key check;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Mirolan", 0, KEY_READ,
                          check.receive()),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, DenyWrites_FailsWritesAtAndBelowButNotBeside) {
  Key key, below, beside;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan\\Env", &below), ERROR_SUCCESS);
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", &key), ERROR_SUCCESS);
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\MirolanX", &beside), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"kept", REG_SZ, Sz(L"v")), ERROR_SUCCESS);
  // The rule is given in other case, so matching is by folded name.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"software\\zorvane\\MIROLAN", true), ERROR_SUCCESS);

  EXPECT_EQ(Set(key.get(), L"new", REG_SZ, Sz(L"v")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(below.get(), L"new", REG_SZ, Sz(L"v")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key.get(), L"kept"), ERROR_ACCESS_DENIED);
  Key created;
  // A deny also stops the creation of new nested keys below the denied key.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan\\New\\Deeper", &created),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan\\Env"),
            ERROR_ACCESS_DENIED);
  // A tree delete that would take the denied key with it is refused as a whole.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane"), ERROR_ACCESS_DENIED);

  // Reads and opening existing keys still work; the failed tree delete removed nothing.
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Get(key.get(), L"kept", &type, &data), ERROR_SUCCESS);
  DWORD disposition = 0;
  // Create on an existing key still works as an open and reports REG_OPENED_EXISTING_KEY.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan\\Env", &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Key env;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan\\Env", 0, KEY_READ,
                          env.receive()),
            ERROR_SUCCESS);
  // A name that only starts with the denied one is not below it.
  EXPECT_EQ(Set(beside.get(), L"new", REG_SZ, Sz(L"v")), ERROR_SUCCESS);

  // Passing false lifts the rule, and the same write then succeeds.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", false), ERROR_SUCCESS);
  EXPECT_EQ(Set(key.get(), L"new", REG_SZ, Sz(L"v")), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DenyWrites_WholeHiveAndThroughClassesRoot) {
  // A null path denies the whole user hive. The machine hive stays writable.
  ASSERT_EQ(RegDenyWrites(HKEY_CURRENT_USER, nullptr, true), ERROR_SUCCESS);
  Key key;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(HKEY_CURRENT_USER, L"v", REG_SZ, Sz(L"v")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", &key), ERROR_SUCCESS);

  ASSERT_EQ(RegDenyWrites(HKEY_CLASSES_ROOT, L"Mirolan\\shell\\open", true), ERROR_SUCCESS);
  Key shell, open;
  EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"Mirolan\\shell", &shell), ERROR_SUCCESS);
  // A deny set through the classes root also holds when the same key is reached through the
  // machine hive's path.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Mirolan\\shell\\open\\command", &open),
            ERROR_ACCESS_DENIED);
  // A denied create leaves no half-made path behind.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Mirolan\\shell\\open", 0, KEY_READ, open.receive()),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRights_CheckedOnTheHandle) {
  Key created;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Rights", &created), ERROR_SUCCESS);
  Key read_only, write_only;
  // Rights are checked on each handle, not on the key. The view flags are accepted on open and
  // change nothing here.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_READ | KEY_WOW64_64KEY,
                          read_only.receive()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_WRITE | KEY_WOW64_32KEY,
                          write_only.receive()),
            ERROR_SUCCESS);
  // KEY_READ can neither set a value nor create a subkey. KEY_WRITE can write but not query.
  EXPECT_EQ(Set(read_only.get(), L"v", REG_SZ, Sz(L"v")), ERROR_ACCESS_DENIED);
  Key sub;
  EXPECT_EQ(Create(read_only.get(), L"Sub", &sub), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(write_only.get(), L"v", REG_SZ, Sz(L"v")), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(write_only.get(), L"v", nullptr, nullptr, nullptr, &size),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(read_only.get(), L"v", nullptr, nullptr, nullptr, &size),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, SubKeyPaths_FormsAndLimits) {
  Key key;
  // A trailing backslash is accepted and names the same key as without it.
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Trailing\\", &key), ERROR_SUCCESS);
  Key opened;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Trailing", 0, KEY_READ, opened.receive()),
            ERROR_SUCCESS);
  Key bad;
  // A leading backslash or an empty component between two backslashes gives ERROR_BAD_PATHNAME,
  // for create and delete alike.
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"\\Software", &bad), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\\\X", &bad), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE"), ERROR_BAD_PATHNAME);
  // 255 characters is the longest name accepted. One more gives ERROR_INVALID_PARAMETER.
  const std::wstring longest(255, L'k');
  EXPECT_EQ(Create(HKEY_CURRENT_USER, longest.c_str(), &bad), ERROR_SUCCESS);
  Key too_long;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, (longest + L"k").c_str(), &too_long),
            ERROR_INVALID_PARAMETER);
  // Forward slashes are part of a name, as on Windows.
  Key slash;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"a/b", &slash), ERROR_SUCCESS);
  // Opening "a" fails because "a/b" was stored as one name, not as a key a with a child b.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"a", 0, KEY_READ, opened.receive()),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteTree_RemovesEverythingOrOnlyTheContents) {
  for (const wchar_t* path : {L"Software\\T\\a\\b\\c", L"Software\\T\\a\\d", L"Software\\T\\e"}) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(Set(key.get(), L"v", REG_SZ, Sz(L"v")), ERROR_SUCCESS);
  }
  Key top;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_ALL_ACCESS, top.receive()),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(top.get(), L"top", REG_SZ, Sz(L"v")), ERROR_SUCCESS);
  // Removing subtree a takes a, b, c and d with their values, leaving only e under top.
  ASSERT_EQ(RegDeleteTreeW(top.get(), L"a"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeyNames(top.get()), std::vector<std::wstring>{L"e"});
  // A null subkey empties top of keys and values but keeps top itself, so the handle stays usable.
  ASSERT_EQ(RegDeleteTreeW(top.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubKeyNames(top.get()).empty());
  EXPECT_TRUE(ValueNames(top.get()).empty());
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\T"), ERROR_SUCCESS);
  // Repeating the delete finds nothing. An empty path, meaning the hive root, is refused.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\T"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, QueryInfoKey_CountsAndMaxima) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Info", &key), ERROR_SUCCESS);
  Key a, b;
  ASSERT_EQ(Create(key.get(), L"ab", &a), ERROR_SUCCESS);
  ASSERT_EQ(Create(key.get(), L"Ключи", &b), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"name", REG_BINARY, Bytes({1, 2, 3})), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"x", REG_BINARY, Bytes({1, 2, 3, 4, 5})), ERROR_SUCCESS);
  DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_value = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), &sub_keys, &max_sub, &values, &max_name, &max_value),
            ERROR_SUCCESS);
  EXPECT_EQ(sub_keys, 2u);
  // Name maxima count characters: Ключи has 5 and ab has 2, so max_sub is 5. The value name "name"
  // (4) beats "x" (1), and the longest data is the 5-byte value.
  EXPECT_EQ(max_sub, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(max_name, 4u);
  EXPECT_EQ(max_value, 5u);
}

TEST_F(RegistryTest, MachineRoot_IsFollowedOnEveryCall) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Here", &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), L"v", REG_SZ, Sz(L"first root")), ERROR_SUCCESS);
  {
    // While other is active, new lookups go to its empty store. The handle opened earlier still
    // reads the first store.
    mirolan_test::TempMachineRoot other;
    Key missing;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Here", 0, KEY_READ, missing.receive()),
              ERROR_FILE_NOT_FOUND);
    // A handle stays with the store it was opened in.
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Get(key.get(), L"v", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, Sz(L"first root"));
  }
  // Points the calls back at this test's root, so the first store is found again.
  root_.Activate();
  Key again;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Here", 0, KEY_READ, again.receive()),
            ERROR_SUCCESS);
}

TEST_F(RegistryTest, UnusableMachineRoot_FailsWithCantOpen) {
  std::filesystem::path file = root_.path() / "plain-file";
  { std::ofstream(file) << "x"; }
  // A regular file where the root folder should be leaves the store unopenable. The variable is
  // overwritten directly, with overwrite set to 1.
  setenv("MIROLAN_ROOT", file.c_str(), 1);
  Key key;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", &key), ERROR_CANTOPEN);
  // Restores the fixture's root, because setenv bypassed it.
  root_.Activate();
}

TEST_F(RegistryTest, DamagedStore_FailsWithRegistryCorrupt) {
  std::filesystem::create_directories(root_.path() / "registry");
  {
    std::ofstream out(root_.path() / "registry" / "registry.db", std::ios::binary);
    // Bytes that are not a SQLite database are reported as ERROR_REGISTRY_CORRUPT, not as a plain
    // open failure.
    out << std::string(4096, 'Z');
  }
  Key key;
  EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", &key), ERROR_REGISTRY_CORRUPT);
}

// Something planted at the store or at one of SQLite's side files (a FIFO, which SQLite's open
// would wait on for ever, a folder, a link) fails every call at once with ERROR_CANTOPEN and is
// named once on standard error; nothing is made in its place.
TEST_F(RegistryTest, PlantedStoreFiles_AreRefusedWithoutWaiting) {
  struct Kind {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
    const char* cause;
  };
  const std::filesystem::path target = root_.path() / "elsewhere.db";
  const Kind kinds[] = {
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "not a regular file"},
      {"link", [&](const auto& p) { std::filesystem::create_symlink(target, p); }, "link"},
  };
  // The empty suffix plants at the store itself. The others plant at SQLite's journal, WAL and
  // shared-memory side files.
  for (const char* side : {"", "-journal", "-wal", "-shm"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.what) + " at registry.db" + side);
      // A fresh root for each combination, so one plant never carries over into the next case.
      mirolan_test::TempMachineRoot root;
      const std::filesystem::path place =
          (root.path() / "registry" / "registry.db").string() + side;
      std::filesystem::create_directories(place.parent_path());
      kind.plant(place);
      testing::internal::CaptureStderr();
      Key key;
      EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\X", &key), ERROR_CANTOPEN);
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, key.receive()),
                ERROR_CANTOPEN);
      // Two failing calls but exactly one line on standard error, naming the planted path and its
      // cause.
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "registry: " + place.string() + " refused (" + kind.cause + ")\n");
      // The link's target is never created, so nothing is written through the link.
      EXPECT_FALSE(std::filesystem::exists(target));
      // When a side file is planted, the main store is not created either.
      if (*side != '\0') {
        EXPECT_FALSE(std::filesystem::exists(place.parent_path() / "registry.db"));
      }
    }
  }
}

// Rows that no call writes: a listed subkey or value whose name does not fold to its row's
// folded name (no lookup by that name finds it) and value types that are no 32-bit number.
// The call that meets one fails with ERROR_REGISTRY_CORRUPT; its neighbours still read.
TEST_F(RegistryTest, DamagedRows_AreRegistryCorruptForTheCallThatMeetsThem) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Damaged", &key), ERROR_SUCCESS);
  CreateSubKeys(key.get(), {L"a", L"b", L"c", L"d"});
  for (const wchar_t* name : {L"v0", L"v1", L"v2", L"v3", L"v4", L"v5"}) {
    ASSERT_EQ(Set(key.get(), name, REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "registry" / "registry.db").c_str(), &db), SQLITE_OK);
  // These edits go around the registry calls. B keeps fold B but shows another name, and C gets a
  // name and fold containing a backslash. V1 to V3 get types that are negative, above 2^32 or
  // text, and V4 shows a name that no longer folds to V4.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE keys SET name = 'renamed' WHERE fold = 'B';"
                         "UPDATE keys SET name = 'x\\y', fold = 'X\\Y' WHERE fold = 'C';"
                         "UPDATE reg_values SET type = -1 WHERE fold = 'V1';"
                         "UPDATE reg_values SET type = 4294967297 WHERE fold = 'V2';"
                         "UPDATE reg_values SET type = 'four' WHERE fold = 'V3';"
                         "UPDATE reg_values SET name = 'other' WHERE fold = 'V4';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

  // In the order of the folded names: A, B (renamed), D, X\Y.
  const LSTATUS keys[] = {ERROR_SUCCESS, ERROR_REGISTRY_CORRUPT, ERROR_SUCCESS,
                          ERROR_REGISTRY_CORRUPT, ERROR_NO_MORE_ITEMS};
  // Each index reaches its own row, so damage fails only that call and the later indexes still
  // answer.
  for (DWORD i = 0; i < 5; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    EXPECT_EQ(RegEnumKeyExW(key.get(), i, name, &chars, nullptr), keys[i]) << i;
  }
  // v0 and v5 read, v1 to v4 fail, and index 6 is the end.
  const LSTATUS values[] = {ERROR_SUCCESS,          ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_CORRUPT,
                            ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_CORRUPT, ERROR_SUCCESS,
                            ERROR_NO_MORE_ITEMS};
  for (DWORD i = 0; i < 7; ++i) {
    wchar_t name[256];
    DWORD chars = 256;
    DWORD type = 0;
    EXPECT_EQ(RegEnumValueW(key.get(), i, name, &chars, nullptr, &type, nullptr, nullptr),
              values[i])
        << i;
  }
  DWORD type = 0;
  std::vector<uint8_t> data;
  // A direct read of a value with a damaged type fails too, while an undamaged neighbour still
  // reads.
  EXPECT_EQ(Get(key.get(), L"v1", &type, &data), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(Get(key.get(), L"v3", &type, &data), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(Get(key.get(), L"v5", &type, &data), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ScopedKey_ClosesOnceAndMoves) {
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\S", 0, 0, KEY_READ, &raw, nullptr),
            ERROR_SUCCESS);
  {
    Key owner(raw);
    Key moved(std::move(owner));
    // The moved-from key is empty, so only moved owns raw and closes it.
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), raw);
    moved.reset();
    EXPECT_FALSE(moved);
    moved.reset();  // nothing left to close
  }
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);  // closed exactly once, by the owner

  HKEY second = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\S", 0, KEY_READ, &second), ERROR_SUCCESS);
  {
    Key a(second);
    Key b;
    // Move assignment into an empty key. When the scope ends, b closes second once and a closes
    // nothing.
    b = std::move(a);
    EXPECT_EQ(b.get(), second);
  }
  EXPECT_EQ(RegCloseKey(second), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ScopedKey_ReceiveClosesTheHeldKeyAndReleaseLetsGo) {
  Key key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\S", &key), ERROR_SUCCESS);
  const HKEY first = key.get();
  // receive() closed first before handing out the slot for the new handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\S", 0, KEY_READ, key.receive()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);  // closed when the slot was handed out

  // release() returns the handle without closing it and leaves the key empty.
  const HKEY kept = key.release();
  EXPECT_FALSE(key);
  EXPECT_EQ(RegCloseKey(kept), ERROR_SUCCESS);  // still open: now the caller's to close
}

}  // namespace
