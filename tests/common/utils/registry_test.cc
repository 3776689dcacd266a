/*
 * Checks the registry helpers ReadRegString, WriteRegString, WriteRegQword, DeleteRegTree,
 * RegisterUrlProtocol and DurationStamp inside a temporary registry root set up per test. The
 * fixture's SetRaw, GetRaw, KeyExists and ValueCount use the Win32 registry calls directly, so
 * values can be planted in forms the helpers would never write and results can be compared byte by
 * byte. Reads must fall back to the caller's default on any missing, mistyped or malformed value.
 * Writes create missing keys, store terminated UTF-16 text or eight little-endian bytes, and
 * return false when the registry refuses them.
 */
#include "common/utils/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/wide.h"
#include "tests/platform/registry/temp_root.h"

namespace {

using namespace platform;

// Takes ints so byte lists can mix character and number literals in one brace list; each is cut to
// its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

class UtilsRegistryTest : public ::testing::Test {
 protected:
  // Stores raw bytes, bypassing the helpers under test.
  void SetRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type,
              const std::vector<uint8_t>& data) {
    utils::ScopedHKey key;
    // RegCreateKeyExW opens the key or creates it along with any missing parents; a failed ASSERT
    // returns only from this helper.
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, 0, KEY_ALL_ACCESS, key.receive(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())),
        ERROR_SUCCESS);
  }
  // The raw value; type REG_NONE and no bytes when it is missing.
  std::pair<DWORD, std::vector<uint8_t>> GetRaw(HKEY root, const wchar_t* path,
                                                const wchar_t* name) {
    utils::ScopedHKey key;
    // The first query passes no buffer and only learns the type and size; the second fills a
    // buffer of exactly that size.
    DWORD type = REG_NONE, size = 0;
    // A missing key and a missing value give the same answer: REG_NONE with no bytes.
    if (RegOpenKeyExW(root, path, 0, KEY_READ, key.receive()) != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return {REG_NONE, {}};
    std::vector<uint8_t> data(size);
    EXPECT_EQ(RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    return {type, data};
  }
  bool KeyExists(HKEY root, const wchar_t* path) {
    utils::ScopedHKey key;
    return RegOpenKeyExW(root, path, 0, KEY_READ, key.receive()) == ERROR_SUCCESS;
  }
  DWORD ValueCount(HKEY root, const wchar_t* path) {
    utils::ScopedHKey key;
    DWORD values = 0;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, KEY_READ, key.receive()), ERROR_SUCCESS);
    // Only the value-count out-parameter is asked for; a default value that has been written
    // counts as one value.
    EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, &values, nullptr, nullptr),
              ERROR_SUCCESS);
    return values;
  }

  // Fixture member, so it is constructed before and destroyed after each test body.
  mirolan_test::TempMachineRoot root_;
};

TEST_F(UtilsRegistryTest, ReadRegString_RawValueCases) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<uint8_t> data;
    std::wstring expected;
  };
  // A sentinel no valid case produces, so a fallback to the default is visible.
  const std::wstring kDefault = L"<default>";
  // Text is UTF-16LE, two bytes per character, so {'a',0} is 'a'. A valid string needs an even
  // count of at least two bytes ending in a zero character; odd counts, a missing terminator, one
  // or no bytes, and the non-string types DWORD, QWORD and BINARY all give the default.
  // REG_EXPAND_SZ is returned with its %...% unexpanded, and text ends at its first zero character
  // even if more bytes follow.
  const Case cases[] = {
      {"terminated text", REG_SZ, Bytes({'a', 0, 'b', 0, 'c', 0, 0, 0}), L"abc"},
      {"expand text stays unexpanded", REG_EXPAND_SZ, Bytes({'%', 0, 'T', 0, '%', 0, 0, 0}),
       L"%T%"},
      {"exactly one zero character", REG_SZ, Bytes({0, 0}), L""},
      {"odd byte count", REG_SZ, Bytes({'a', 0, 'b', 0, 0}), kDefault},
      {"odd count of three", REG_SZ, Bytes({'a', 0, 'b'}), kDefault},
      {"missing terminator", REG_SZ, Bytes({'a', 0, 'b', 0}), kDefault},
      {"one byte", REG_SZ, Bytes({0}), kDefault},
      {"no bytes", REG_SZ, {}, kDefault},
      {"stops at the first zero", REG_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0}), L"a"},
      {"surrogate pair", REG_SZ, Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0}), L"\U0001F600"},
      {"dword", REG_DWORD, Bytes({'a', 0, 0, 0}), kDefault},
      {"qword", REG_QWORD, Bytes({'a', 0, 0, 0, 0, 0, 0, 0}), kDefault},
      {"binary", REG_BINARY, Bytes({'a', 0, 0, 0}), kDefault},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes its own value name, v0, v1 and on, so a case never reads an earlier case's
    // data.
    const std::wstring name = L"v" + std::to_wstring(i++);
    SetRaw(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Read", name.c_str(), c.type, c.data);
    EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Read", name, kDefault),
              c.expected);
  }
  EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Read", L"missing", kDefault),
            kDefault);
  // v0 exists under SOFTWARE\Read but the Nokey key does not, so a missing key also gives the
  // default.
  EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nokey", L"v0", kDefault),
            kDefault);
}

TEST_F(UtilsRegistryTest, WriteRegString_CreatesKeyAndStoresTerminatedUtf16) {
  // The key path does not exist yet, and the value holds non-ASCII text, so key creation and the
  // UTF-16 conversion are both checked.
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan",
                                    L"InstallPath", L"C:\\Program Files\\岚"));
  auto [type, data] = GetRaw(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"InstallPath");
  EXPECT_EQ(type, REG_SZ);
  // The expected bytes are the UTF-16LE text plus one zero character, i.e. two zero bytes.
  auto expected = WideToUtf16LeBytes(L"C:\\Program Files\\岚");
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(data, expected);
  EXPECT_EQ(
      utils::ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"InstallPath", L""),
      L"C:\\Program Files\\岚");

  // The text ends at its first zero character.
  const std::wstring with_zero(L"ab\0cd", 5);
  ASSERT_TRUE(utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\W", L"z", with_zero));
  // Of "ab\0cd" only 'a', 'b' and a terminator are stored: six bytes, the "cd" dropped.
  EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, L"Software\\W", L"z").second, Bytes({'a', 0, 'b', 0, 0, 0}));
  // An empty text with a name is one zero character.
  ASSERT_TRUE(utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\W", L"empty", L""));
  EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, L"Software\\W", L"empty").second, Bytes({0, 0}));
  // An empty name with a text is the default value.
  ASSERT_TRUE(utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\W", L"", L"d"));
  EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, L"Software\\W", L"").second, Bytes({'d', 0, 0, 0}));
}

TEST_F(UtilsRegistryTest, WriteRegString_EmptyNameAndValueOnlyCreatesTheKey) {
  // With both name and text empty nothing is written, so the key exists holding zero values, not
  // even a default value.
  ASSERT_TRUE(utils::WriteRegString(HKEY_CLASSES_ROOT, L"Mirolan\\shell", L"", L""));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Mirolan\\shell"));
  EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, L"Mirolan\\shell"), 0u);
  // And succeeds again on the existing key.
  EXPECT_TRUE(utils::WriteRegString(HKEY_CLASSES_ROOT, L"Mirolan\\shell", L"", L""));
}

TEST_F(UtilsRegistryTest, WriteRegString_NoTextFails) {
  // A default-constructed string_view has a null data pointer, unlike L"", and is treated as no
  // text: the call fails and no value is stored.
  EXPECT_FALSE(
      utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\W", L"name", std::wstring_view()));
  EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, L"Software\\W", L"name").first, REG_NONE);
}

TEST_F(UtilsRegistryTest, Writes_FailWhenTheKeyIsDenied) {
  // Writes are denied on the parent while its child key does not exist yet.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", true), ERROR_SUCCESS);
  // Missing key: the create is refused.
  EXPECT_FALSE(
      utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"a", L"b"));
  EXPECT_FALSE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"q", 1));
  // Existing key: the open works, the value write is refused.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", false), ERROR_SUCCESS);
  // Writes are allowed again just long enough to create the parent key itself before denying them
  // once more.
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", L"", L""));
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", true), ERROR_SUCCESS);
  EXPECT_FALSE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", L"a", L"b"));
  EXPECT_FALSE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", L"q", 1));
  // Making sure an existing key exists writes nothing and so succeeds.
  EXPECT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", L"", L""));
}

TEST_F(UtilsRegistryTest, WriteRegQword_EightLittleEndianBytes) {
  // 0x0102030405060708 is stored low byte first, so the raw bytes run 08 07 06 05 04 03 02 01.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"ChannelId",
                                   0x0102030405060708ull));
  auto [type, data] = GetRaw(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"ChannelId");
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(data, Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  // Sign-extended -1 as a 64-bit value.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_CURRENT_USER, L"Software\\Q", L"ClientType",
                                   static_cast<uint64_t>(int64_t{-1})));
  EXPECT_EQ(GetRaw(HKEY_CURRENT_USER, L"Software\\Q", L"ClientType").second,
            std::vector<uint8_t>(8, 0xFF));
}

TEST_F(UtilsRegistryTest, DeleteRegTree_DeletesNestedKeysAndValues) {
  // Builds a tree three levels deep below the key, with values at several levels, and then a
  // sibling key that must survive.
  for (const wchar_t* path :
       {L"SOFTWARE\\Zorvane\\Mirolan\\Env\\GraphicInfo\\dxdiag.exe",
        L"SOFTWARE\\Zorvane\\Mirolan\\Settings\\MirolanStore", L"SOFTWARE\\Zorvane\\Mirolan"})
    ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, path, L"v", L"x"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Other", L"v", L"x"));
  // DeleteRegTree takes only a path, and the keys were written under HKEY_LOCAL_MACHINE, so that
  // is the hive it deletes from.
  EXPECT_TRUE(utils::DeleteRegTree(L"SOFTWARE\\Zorvane\\Mirolan"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Other"));
  // A key without subkeys goes in the first step; a trailing "\" is accepted.
  EXPECT_TRUE(utils::DeleteRegTree(L"SOFTWARE\\Zorvane\\Other\\"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Other"));
}

TEST_F(UtilsRegistryTest, DeleteRegTree_MissingKeySucceeds) {
  // A missing key, or one under missing parents, counts as already deleted and returns true.
  EXPECT_TRUE(utils::DeleteRegTree(L"SOFTWARE\\Zorvane\\Mirolan"));
  EXPECT_TRUE(utils::DeleteRegTree(L"SOFTWARE\\No\\Such\\Path"));
}

TEST_F(UtilsRegistryTest, DeleteRegTree_DeniedSubkeyStopsAndFails) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\a", L"v", L"x"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\b", L"v", L"x"));
  // Subkey a cannot be removed, so the tree delete returns false and both a and its parent T
  // remain; what happens to b is not checked.
  ASSERT_EQ(RegDenyWrites(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\a", true), ERROR_SUCCESS);
  EXPECT_FALSE(utils::DeleteRegTree(L"SOFTWARE\\T"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T\\a"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T"));
}

TEST_F(UtilsRegistryTest, DeleteRegTree_EmptyPathLeavesTheHiveAlone) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"v", L"x"));
  // An empty path returns false instead of deleting from the top of the hive.
  EXPECT_FALSE(utils::DeleteRegTree(L""));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep"));
}

TEST_F(UtilsRegistryTest, RegisterUrlProtocol_SixWrites) {
  const std::wstring exe = L"/opt/Zorvane/Mirolan/MirolanLauncher.exe";
  // Six writes under HKEY_CLASSES_ROOT: the class name as the default value, "URL Protocol"
  // holding the program path, DefaultIcon as the path plus ",1", empty shell and shell\open keys,
  // and the open command with the quoted path and "%1".
  ASSERT_TRUE(utils::RegisterUrlProtocol(L"Mirolan", L"Mirolan class", exe));
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan", L"", L"?"), L"Mirolan class");
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan", L"URL Protocol", L"?"), exe);
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan\\DefaultIcon", L"", L"?"),
            exe + L",1");
  // The shell and shell\open keys are only created and hold no values.
  EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, L"Mirolan\\shell"), 0u);
  EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, L"Mirolan\\shell\\open"), 0u);
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan\\shell\\open\\command", L"", L"?"),
            L"\"" + exe + L"\" \"%1\"");
  // Visible where the classes root lives.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Mirolan\\shell\\open\\command"));
}

TEST_F(UtilsRegistryTest, RegisterUrlProtocol_OneDeniedKeyFailsButOthersAreWritten) {
  // Denying writes on a key that does not exist yet makes its creation fail.
  ASSERT_EQ(RegDenyWrites(HKEY_CLASSES_ROOT, L"Mirolan\\DefaultIcon", true), ERROR_SUCCESS);
  EXPECT_FALSE(utils::RegisterUrlProtocol(L"Mirolan", L"Mirolan class", L"/x/L.exe"));
  // The denied key was never created, and the call as a whole reports false.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Mirolan\\DefaultIcon"));
  // The writes after the failing one were still attempted.
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan", L"URL Protocol", L"?"),
            L"/x/L.exe");
  EXPECT_EQ(utils::ReadRegString(HKEY_CLASSES_ROOT, L"Mirolan\\shell\\open\\command", L"", L"?"),
            L"\"/x/L.exe\" \"%1\"");
}

TEST_F(UtilsRegistryTest, DurationStamp_KeyPathAndReads) {
  // The stamp uses the program name as its value name under a Duration subkey of the given path.
  const utils::DurationStamp stamp(L"FetchOpenglInfoMirolanStore.exe",
                                   L"SOFTWARE\\Zorvane\\Mirolan");
  EXPECT_EQ(stamp.key_path(), L"SOFTWARE\\Zorvane\\Mirolan\\Duration");
  EXPECT_EQ(stamp.default_value(), 0u);
  // The default is 0, and Get returns it while the key is missing.
  EXPECT_EQ(stamp.Get(), 0u);  // missing key

  // Written as a REG_QWORD in the user hive, which is where Get reads from.
  ASSERT_TRUE(utils::WriteRegQword(HKEY_CURRENT_USER, stamp.key_path(), stamp.value_name(),
                                   1700000000123ull));
  EXPECT_EQ(stamp.Get(), 1700000000123ull);

  // Another type reads as 0, and only the user hive counts.
  SetRaw(HKEY_CURRENT_USER, L"SOFTWARE\\Zorvane\\Mirolan\\Duration",
         L"FetchOpenglInfoMirolanStore.exe", REG_DWORD, Bytes({5, 0, 0, 0}));
  // A REG_DWORD under the same name replaces the qword, and Get returns 0 instead of reading the
  // 5.
  EXPECT_EQ(stamp.Get(), 0u);
  ASSERT_TRUE(utils::WriteRegQword(HKEY_LOCAL_MACHINE, stamp.key_path(), stamp.value_name(), 9));
  // The user hive still holds the DWORD, so Get stays 0 even though the machine hive now holds a
  // qword of 9 at the same path.
  EXPECT_EQ(stamp.Get(), 0u);

  // An empty program name gives an empty key path, and Get then returns the default.
  const utils::DurationStamp unnamed(L"", L"SOFTWARE\\Zorvane\\Mirolan");
  EXPECT_TRUE(unnamed.key_path().empty());
  EXPECT_EQ(unnamed.Get(), unnamed.default_value());
}

}  // namespace
