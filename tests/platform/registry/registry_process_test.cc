#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/spawn.h"
#include "tests/support/test_util/wait_until.h"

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

// Another program holding the store's write lock: every write gives up with ERROR_BUSY once
// the call's bound has passed, changes nothing, and reads go on; after the lock is released the
// same writes succeed.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& root) {
    const auto ready = root / "lock-held";
    pid_ = Spawn({REGISTRY_LOCK_HOLDER, (root / "registry" / "registry.db").string(),
                  ready.string()});
    held_ = pid_ > 0 &&
            test_support::WaitUntil([&] { return std::filesystem::exists(ready); });
  }
  ~HeldLock() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The key `path` under HKLM with all rights; empty when it could not be made.
ScopedKey MadeKey(const wchar_t* path) {
  ScopedKey key;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, KEY_ALL_ACCESS, key.receive(), nullptr);
  return key;
}

// The bytes of the REG_QWORD 1.
const uint64_t kOne = 1;
const BYTE* const kOneBytes = reinterpret_cast<const BYTE*>(&kOne);

TEST(RegistryProcesses, WritesUnderAHeldLockFailBusyWithinTheBound) {
  mirolan_test::TempMachineRoot root;
  test_support::ScopedEnv bound("MIROLAN_REGISTRY_LOCK_WAIT_MS", "200");
  const ScopedKey key = MadeKey(L"SOFTWARE\\Busy");
  ASSERT_TRUE(key.get());
  ASSERT_EQ(RegSetValueExW(key.get(), L"kept", 0, REG_QWORD, kOneBytes, 8), ERROR_SUCCESS);

  HeldLock lock(root.path());
  ASSERT_TRUE(lock.held());
  struct Case {
    const char* what;
    std::function<LSTATUS()> call;
  };
  const std::vector<Case> writes = {
      {"set", [&] { return RegSetValueExW(key.get(), L"new", 0, REG_QWORD, kOneBytes, 8); }},
      {"create",
       [&] {
         ScopedKey sub;
         return RegCreateKeyExW(key.get(), L"Sub", 0, 0, KEY_ALL_ACCESS, sub.receive(), nullptr);
       }},
      {"delete value", [&] { return RegDeleteValueW(key.get(), L"kept"); }},
      {"delete tree", [&] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Busy"); }},
  };
  for (const Case& c : writes) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), LSTATUS{ERROR_BUSY}) << c.what;
    // Bounded: nowhere near the time another process may keep its lock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
  }
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"kept", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"new", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);

  // A process that opens the store while the lock is held can read, and its write fails busy.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ScopedKey child_key;
    DWORD child_size = 0;
    const bool read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Busy", 0, KEY_ALL_ACCESS,
                                    child_key.receive()) == ERROR_SUCCESS &&
                      RegQueryValueExW(child_key.get(), L"kept", nullptr, nullptr, nullptr,
                                       &child_size) == ERROR_SUCCESS;
    const bool busy = RegSetValueExW(child_key.get(), L"child", 0, REG_QWORD,
                                     kOneBytes, 8) == ERROR_BUSY;
    _exit(read && busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  lock.Release();
  for (const Case& c : writes) EXPECT_EQ(c.call(), ERROR_SUCCESS) << c.what;
}

// A limit on the lock waits binds every call of the process at once, a call under way included:
// under a held lock, with the usual bound of 10 s a call, the writes give up once the budget
// they share is spent, and a write that meets no lock still succeeds. In a forked child, as the
// limit lasts for the life of the process; its exit code names the first check that failed.
TEST(RegistryProcesses, LimitedLockWaitsShareOneBudget) {
  mirolan_test::TempMachineRoot root;
  test_support::ScopedEnv usual_bound("MIROLAN_REGISTRY_LOCK_WAIT_MS", nullptr);
  const ScopedKey key = MadeKey(L"SOFTWARE\\Limited");
  ASSERT_TRUE(key.get());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto set = [&](const wchar_t* name) {
      return RegSetValueExW(key.get(), name, 0, REG_QWORD, kOneBytes, 8);
    };
    HeldLock lock(root.path());
    if (!lock.held()) _exit(10);
    const auto start = std::chrono::steady_clock::now();
    LSTATUS under_way = ERROR_SUCCESS;
    std::thread writer([&] { under_way = set(L"under way"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RegLimitLockWaits(std::chrono::milliseconds(1000));
    writer.join();
    if (under_way != ERROR_BUSY) _exit(11);
    for (const wchar_t* name : {L"a", L"b", L"c"}) {
      if (set(name) != ERROR_BUSY) _exit(12);
    }
    // Without the limit: four calls of 10 s each.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(8)) _exit(13);
    if (!RegGaveUpOnLock()) _exit(14);
    lock.Release();
    _exit(set(L"free") == ERROR_SUCCESS ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"free", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"a", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
