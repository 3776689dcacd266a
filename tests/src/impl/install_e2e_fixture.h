// The silent installer against mirolan-backend on loopback, each test in a fresh machine root:
// the back end with its packages, the installer's run, and what a run leaves in the registry,
// the log and the app table.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "platform/registry/registry.h"
#include "src/impl/install_state_table.h"
#include "tests/src/boot/installer_process.h"
#include "tests/src/impl/store_record.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/spawn.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"

namespace impl_e2e {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;
using nlohmann::json;
using test_support::ComponentEntry;
using test_support::CompInfoReply;
using test_support::PackArchive;

inline constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";
inline constexpr wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mirolan";
inline constexpr wchar_t kSchemeKey[] = L"SOFTWARE\\Classes\\Mirolan";
inline constexpr wchar_t kStoreSettingsKey[] = L"SOFTWARE\\Zorvane\\Mirolan\\Settings\\MirolanStore";
inline constexpr char kInfoPath[] = "/v3/dezod_client_update";

class InstallE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    fs::create_directories(root());
    fs::create_directories(tmp());
    machine_root_.emplace(root());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ProductEnv::Instance().Init(L"Mirolan");
    ASSERT_TRUE(PackArchive(files() / "MirolanStore.7z", test_support::StorePackage()));
    ASSERT_TRUE(PackArchive(files() / "MirolanRuntime.7z",
                            test_support::PlainPackage("MirolanRuntime")));
    ASSERT_TRUE(PackArchive(files() / "MirolanEngine.7z",
                            test_support::PlainPackage("MirolanEngine")));
  }
  void TearDown() override {
    backend_.Stop();
    machine_root_.reset();
    ::unsetenv("TMPDIR");
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path files() const { return dir_ / "backend" / "files"; }
  fs::path data_dir() const { return root() / "drive_c" / "MirolanData"; }
  fs::path log_file() const { return tmp() / "Zorvane" / "Mirolan" / "mirolan_install.log"; }

  static std::vector<json> Entries() {
    return {ComponentEntry("MirolanStore", 1, "5.1.0.7"),
            ComponentEntry("MirolanEngine", 2, "9.0.0.1"),
            ComponentEntry("MirolanRuntime", 4, "2.2.0.0")};
  }
  static json Reply() { return CompInfoReply(Entries(), "5.1.0.7", "exp-42"); }

  // Starts the back end with the given component-info replies (null: the default reply).
  void StartBackend(const json& info_replies = nullptr, const json& redirects = nullptr) {
    json description = {{"components", Entries()}};
    description["replies"] = {{kInfoPath, info_replies.is_null() ? json{{"body", Reply()}}
                                                                 : info_replies}};
    if (!redirects.is_null()) description["redirects"] = redirects;
    ASSERT_TRUE(backend_.Start(dir_ / "backend", description));
  }

  // Starts the silent installer against the back end (its reporting too, unless `env` names
  // another receiver); `env` entries are added.
  bool StartInstaller(ChildProgram& child, std::vector<std::string> extra = {},
                      std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {installer_program_.string(), "--mode=2",
                                     "--disable-self-update=1", "--client-type=4"};
    args.insert(args.end(), extra.begin(), extra.end());
    env["MIROLAN_API_BASE"] = backend_.base_url();
    env["MIROLAN_API_TEST_BASE"] = backend_.base_url();
    env.merge(backend_.ReportEnv());
    return child.Start(args, env, dir_ / "stderr.txt");
  }
  ExitStatus RunInstaller(std::vector<std::string> extra = {},
                          std::map<std::string, std::string> env = {}) {
    ChildProgram child;
    if (!StartInstaller(child, std::move(extra), std::move(env))) return {};
    return child.Wait(std::chrono::seconds(120));
  }

  // Log lines as "Function: text", without the time prefix.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[", 0) != 0) continue;
      const size_t end = line.find("] ");
      if (end != std::string::npos) lines.push_back(line.substr(end + 2));
    }
    return lines;
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t CountLinesStarting(const std::string& start) const {
    const std::vector<std::string> lines = LogLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  static std::wstring Text(const wchar_t* key, const wchar_t* name) {
    return utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, key, name, L"<none>");
  }
  static bool KeyExists(const wchar_t* key) {
    utils::ScopedHKey handle;
    return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, key, 0, platform::KEY_READ,
                                   handle.receive()) == 0;
  }

  // The product key is gone, or holds nothing but the host-probe caches that the reporter's
  // start-up thread may write at any moment of the run (after a failure's deletion too): the
  // virtualisation values and, under Env\GraphicInfo, the graphics facts.
  static bool ProductKeyDeleted() {
    return HoldsOnly(kProductKey, {L"HyperVState", L"VtState"}, {L"Env"}) &&
           HoldsOnly(std::wstring(kProductKey) + L"\\Env", {}, {L"GraphicInfo"});
  }
  // True when `key` is missing or has no values and sub-keys but the named ones.
  static bool HoldsOnly(const std::wstring& key, const std::vector<std::wstring>& values,
                        const std::vector<std::wstring>& sub_keys) {
    utils::ScopedHKey handle;
    if (platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, key.c_str(), 0, platform::KEY_READ,
                                handle.receive()) != 0) {
      return true;
    }
    auto allowed = [](const std::vector<std::wstring>& names, const wchar_t* name,
                      platform::DWORD chars) {
      return std::find(names.begin(), names.end(), std::wstring(name, chars)) != names.end();
    };
    wchar_t name[256];
    platform::DWORD chars = 256;
    for (platform::DWORD i = 0; platform::RegEnumKeyExW(handle.get(), i, name, &chars, nullptr) == 0;
         ++i, chars = 256) {
      if (!allowed(sub_keys, name, chars)) return false;
    }
    chars = 256;
    for (platform::DWORD i = 0; platform::RegEnumValueW(handle.get(), i, name, &chars, nullptr,
                                                        nullptr, nullptr, nullptr) == 0;
         ++i, chars = 256) {
      if (!allowed(values, name, chars)) return false;
    }
    return true;
  }

  // Every value a complete install leaves: product key, uninstall entry, URL scheme, store
  // switches; no in-progress mark.
  void ExpectEveryRegistryValue() const {
    // The product key.
    const fs::path install_dir = platform::PathFromWide(Text(kProductKey, L"InstallPath"));
    EXPECT_EQ(install_dir, root() / "drive_c" / "Program Files" / "Zorvane" / "Mirolan");
    EXPECT_EQ(platform::PathFromWide(Text(kProductKey, L"MirolanData")), data_dir());
    EXPECT_EQ(Text(kProductKey, L"Version"), L"5.1.0.7");
    EXPECT_EQ(Text(kProductKey, L"ExperimentId"), L"exp-42");
    EXPECT_EQ(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter"), 1u);
    // The uninstall entry and the URL scheme point into the store's folder.
    const std::wstring store = platform::WideFromPath(install_dir / "Application");
    EXPECT_EQ(Text(kUninstallKey, L"UninstallString"), store + L"/Uninstall.exe");
    EXPECT_EQ(Text(kUninstallKey, L"DisplayIcon"), store + L"/Uninstall.exe");
    EXPECT_EQ(Text(kUninstallKey, L"DisplayName"), L"卓岚岚舟坊");
    EXPECT_EQ(Text(kUninstallKey, L"DisplayVersion"), L"5.1.0.7");
    EXPECT_NE(Text(kUninstallKey, L"Publisher"), L"<none>");
    EXPECT_EQ(Text(kSchemeKey, L""), L"Mirolan class");
    EXPECT_EQ(Text(kSchemeKey, L"URL Protocol"), store + L"/MirolanLauncher.exe");
    EXPECT_EQ(Text(L"SOFTWARE\\Classes\\Mirolan\\shell\\open\\command", L""),
              L"\"" + store + L"/MirolanLauncher.exe\" \"%1\"");
    for (const wchar_t* name : {L"MirolanAutoStartSwitch", L"AppStoreAutoStartSwitch"}) {
      EXPECT_EQ(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kStoreSettingsKey, name), 1u)
          << platform::WideToUtf8(name);
    }
    EXPECT_FALSE(ProductEnv::Instance().IsInstallInProgress());
  }

  // Two app records as the store leaves them: one waiting for this installation, one not.
  void PutTableRecords() {
    ASSERT_TRUE(impl_test::SaveStoreRecord("com.example.waiting", true));
    ASSERT_TRUE(impl_test::SaveStoreRecord("com.example.other", false));
  }
  std::map<std::string, std::string> TableStatuses() {
    app_manager::InstallStateTable table;
    table.Open();
    std::map<std::string, std::string> statuses;
    for (const auto& record : table.LoadAll()) statuses[record.pkgname] = record.status;
    return statuses;
  }
  size_t FileRequests(const std::string& name) const {
    size_t n = 0;
    for (const json& request : backend_.Requests()) {
      if (request.at("path") == "/files/" + name) ++n;
    }
    return n;
  }

  test_support::TempDir folder_{"mirolan-e2e"};  // removed last
  fs::path dir_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  fs::path installer_program_ = MIROLAN_INSTALLER;  // a test may run a copy
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

}  // namespace impl_e2e
