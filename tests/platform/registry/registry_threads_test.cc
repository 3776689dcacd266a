/*
 * Checks that registry calls made at once from several threads of one process all succeed and
 * leave the expected store behind. Eight threads share one handle opened by the test and write 40
 * uniquely named values each through it, and each thread also opens and closes its own subkey 40
 * times; the final value and subkey counts come from the shared key.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/platform/registry/temp_root.h"

namespace {

using namespace platform;

// Threads of one process share the handle table and the connection: every call from every
// thread must land, and handles opened by one thread work in another.
TEST(RegistryThreads, ConcurrentCallsFromManyThreads) {
  // Declared first so it is destroyed last, after every handle into its temporary root is closed.
  mirolan_test::TempMachineRoot root;
  HKEY shared = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Threads", 0, 0, KEY_ALL_ACCESS, &shared,
                            nullptr),
            ERROR_SUCCESS);
  constexpr int kThreads = 8;
  constexpr int kValues = 40;
  std::vector<std::thread> threads;
  // One counter per thread, so each thread writes only its own element and no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, shared, &failures] {
      for (int i = 0; i < kValues; ++i) {
        // Names like "3-17" are unique across threads, so none overwrites another and the store
        // should hold 8 × 40 = 320 values.
        const std::wstring name = std::to_wstring(t) + L"-" + std::to_wstring(i);
        const DWORD value = static_cast<DWORD>(i);
        if (RegSetValueExW(shared, name.c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
          ++failures[t];
        HKEY own = nullptr;
        // Each thread reopens the same subkey "t<t>" 40 times; only the first call creates it, so
        // exactly kThreads subkeys should exist.
        const std::wstring path = L"Software\\Threads\\t" + std::to_wstring(t);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, 0, KEY_ALL_ACCESS, &own, nullptr) !=
                ERROR_SUCCESS ||
            RegCloseKey(own) != ERROR_SUCCESS)
          ++failures[t];
      }
    });
  }
  // Joining first makes the failure counts and the key's contents final before they are read.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  DWORD sub_keys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared, &sub_keys, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(values, DWORD{kThreads * kValues});
  EXPECT_EQ(sub_keys, DWORD{kThreads});
  EXPECT_EQ(RegCloseKey(shared), ERROR_SUCCESS);
}

}  // namespace
