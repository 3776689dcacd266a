#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/spawn.h"

namespace {

using namespace platform;

using test_support::Spawn;

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
  mirolan_test::TempMachineRoot root;
  constexpr int kWriters = 8;
  constexpr int kValues = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = Spawn({REGISTRY_TEST_WRITER, "SOFTWARE\\Zorvane\\Shared", "w" + std::to_string(w),
                       std::to_string(kValues)});
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  ScopedKey key;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Shared", 0, KEY_READ, key.receive()),
      ERROR_SUCCESS);
  DWORD sub_keys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), &sub_keys, nullptr, &values, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, DWORD{kWriters * kValues});
  EXPECT_EQ(sub_keys, DWORD{kWriters});
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      const std::wstring name = L"w" + std::to_wstring(w) + L"-" + std::to_wstring(i);
      uint64_t value = ~0ull;
      DWORD type = 0, size = sizeof value;
      ASSERT_EQ(RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(type, REG_QWORD);
      EXPECT_EQ(value, static_cast<uint64_t>(i));
    }
  }
}

// A child forked without exec must not share the parent's connection; it opens its own.
TEST(RegistryProcesses, ForkedChildUsesItsOwnConnection) {
  mirolan_test::TempMachineRoot root;
  ScopedKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fork", 0, 0, KEY_ALL_ACCESS,
                            key.receive(), nullptr),
            ERROR_SUCCESS);
  const DWORD parent_value = 1;
  ASSERT_EQ(RegSetValueExW(key.get(), L"parent", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&parent_value), 4),
            ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const DWORD child_value = 2;
    DWORD size = 0;
    const bool ok =
        RegSetValueExW(key.get(), L"child", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&child_value), 4) == ERROR_SUCCESS &&
        RegQueryValueExW(key.get(), L"parent", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"child", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  // The parent's connection still works after the child's exit.
  EXPECT_EQ(RegSetValueExW(key.get(), L"after", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&parent_value), 4),
            ERROR_SUCCESS);
}

}  // namespace
