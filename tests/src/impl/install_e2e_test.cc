// MirolanInstaller.exe installing against mirolan-backend on loopback, each test in a fresh
// machine root: the silent install with every registry value, file and table record it leaves,
// the failure table (exit code, log lines, product key and table status), the reuse of a
// package already on disk, and runs killed or failed half-way followed by a run that completes.
#include "tests/src/impl/install_e2e_fixture.h"
#include "tests/support/test_util/mount_namespace.h"
#include "tests/support/test_util/scoped_env.h"

namespace impl_e2e {
namespace {

TEST_F(InstallE2eTest, SilentInstall_WritesEverythingAndExitsZero) {
  StartBackend();
  PutTableRecords();
  const ExitStatus status = RunInstaller();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << ReadText(log_file());

  ExpectEveryRegistryValue();

  // The selected components' setup programs ran, in reply order, with no switches; the
  // engine's package was never fetched; the data folder is gone.
  EXPECT_EQ(test_support::SetupRuns(root()),
            (std::vector<std::string>{"MirolanStore ", "MirolanRuntime "}));
  EXPECT_EQ(FileRequests("MirolanEngine.7z"), 0u);
  EXPECT_GE(FileRequests("MirolanStore.7z"), 1u);
  EXPECT_FALSE(fs::exists(data_dir()));

  // Only the waiting record follows the installation.
  const auto statuses = TableStatuses();
  EXPECT_EQ(statuses.at("com.example.waiting"), "Installed");
  EXPECT_EQ(statuses.at("com.example.other"), "wait");

  // The component-info request the back end got. Found by its path: the back end logs a
  // request after its answer has gone out, so the download that answer starts may be logged
  // first.
  const std::vector<json> requests = backend_.Requests();
  const auto info = std::find_if(requests.begin(), requests.end(), [](const json& request) {
    return request.at("path") == kInfoPath;
  });
  ASSERT_NE(info, requests.end());
  const json body = json::parse(info->at("body").get<std::string>());
  EXPECT_EQ(body.at("scene"), 2);
  EXPECT_EQ(body.at("oem_type"), 0);
  EXPECT_EQ(body.at("supply_channel"), 3000);
  EXPECT_EQ(body.at("guid").get<std::string>().size(), 32u);
  EXPECT_TRUE(body.at("env_info").is_object());

  for (const char* line :
       {"InstallMain: request compinfo success", "Download: start download MirolanStore",
        "Download: download success MirolanRuntime", "InstallMain: download success",
        "InstallMain: set pre registery success", "InstallComps: start install MirolanStore",
        "InstallComps: install success MirolanRuntime", "InstallMain: install comps success",
        "InstallMain: set post registery success"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(InstallE2eTest, PackageOnDiskWithTheRightMd5IsReusedWithoutARequest) {
  StartBackend();
  fs::create_directories(data_dir() / "Component");
  fs::copy_file(files() / "MirolanStore.7z", data_dir() / "Component" / "MirolanStore.7z");
  const ExitStatus status = RunInstaller();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << ReadText(log_file());
  EXPECT_EQ(FileRequests("MirolanStore.7z"), 0u);
  EXPECT_GE(FileRequests("MirolanRuntime.7z"), 1u);
  EXPECT_EQ(CountLinesStarting("Download: already download md5 "), 1u);
}

// Another program keeping the registry store's write lock: each write gives up after the bound
// (shortened here), the registry step that fails gives its exit code, the log names the values
// that were not written, and nothing claims the product installed.
class RegistryLockedTest : public InstallE2eTest {
 protected:
  void SetUp() override {
    InstallE2eTest::SetUp();
    // The store exists before the other program locks it.
    ASSERT_TRUE(
        utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane", L"", L""));
  }
  void TearDown() override {
    const std::string pid = ReadText(ready());
    if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    // Not our child when a setup program started it; wait until it let go of the store.
    test_support::WaitUntil([&] { return !pid.empty() && ::kill(std::stoi(pid), 0) != 0; });
    InstallE2eTest::TearDown();
  }
  // Beside the machine root, where a setup program finds it ("$MIROLAN_ROOT/../lock-held").
  fs::path ready() const { return root().parent_path() / "lock-held"; }
  // The holder as a setup program's shell starts it: its paths come from the environment.
  static std::string HolderCommand() {
    return "\"$MIROLAN_TEST_LOCK_HOLDER\" \"$MIROLAN_ROOT/registry/registry.db\" "
           "\"$MIROLAN_ROOT/../lock-held\"";
  }
  ExitStatus Run() {
    return RunInstaller({}, {{"MIROLAN_REGISTRY_LOCK_WAIT_MS", "200"},
                             {"MIROLAN_TEST_LOCK_HOLDER", REGISTRY_LOCK_HOLDER}});
  }
  void ExpectLogged(std::initializer_list<const char*> lines) const {
    for (const char* line : lines) EXPECT_TRUE(Logged(line)) << line << "\n" << ReadText(log_file());
  }
};

TEST_F(RegistryLockedTest, ForTheWholeRun_ExitsFourAtTheFirstRegistryStep) {
  StartBackend();
  const pid_t holder = test_support::Spawn(
      {REGISTRY_LOCK_HOLDER, (root() / "registry" / "registry.db").string(), ready().string()});
  ASSERT_GT(holder, 0);
  const test_support::EndAtScopeExit end_holder(holder);
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(ready()); }));
  const ExitStatus status = Run();
  ::kill(holder, SIGTERM);
  ::waitpid(holder, nullptr, 0);

  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 4) << ReadText(log_file());
  ExpectLogged({"Init: write registry fail: ChannelId", "Init: write registry fail: InstallSource",
                "LogWriteFailure: write registry fail: SOFTWARE\\Zorvane\\Mirolan\\InstallPath",
                "LogWriteFailure: write registry fail: SOFTWARE\\Zorvane\\Mirolan\\MirolanData",
                "InstallError: set pre registery fail"});
  EXPECT_EQ(Text(kProductKey, L"InstallPath"), L"<none>");
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_TRUE(test_support::SetupRuns(root()).empty());
}

// The lock is taken while the last component's setup program runs (it starts the other program
// and waits until the lock is held), so only the steps after the components meet it.
TEST_F(RegistryLockedTest, FromTheLastSetupOn_ExitsFourAtThePostRegistryStep) {
  test_support::PackedFile setup{
      "Setup.exe",
      "#!/bin/sh\n"
      "echo \"MirolanRuntime $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n" +
          HolderCommand() + " </dev/null >/dev/null 2>&1 &\n"
          "while [ ! -e \"$MIROLAN_ROOT/../lock-held\" ]; do sleep 0.02; done\n",
      0755};
  ASSERT_TRUE(PackArchive(files() / "MirolanRuntime.7z", {setup}));
  StartBackend();
  const ExitStatus status = Run();

  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 4) << ReadText(log_file());
  ExpectLogged({"LogWriteFailure: write registry fail: SOFTWARE\\Zorvane\\Mirolan\\Version",
                "InstallError: set post registery fail"});
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 2u);
  EXPECT_EQ(Text(kProductKey, L"Version"), L"<none>");
  EXPECT_FALSE(KeyExists(kUninstallKey));
}

// One failure of the table: what the back end or the machine does wrong, the exit code, and the
// log lines that must be there.
struct FailureCase {
  const char* name;
  int exit_code;
  std::vector<std::string> log_lines;
  const char* table_status;  // of the waiting record
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InstallFailureTest : public InstallE2eTest,
                           public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Sets up the fault of the case.
  void Arrange(const std::string& name) {
    json reply = Reply();
    json& store = reply["data"]["components"][0];
    if (name == "BothTransportsFail") {
      StartBackend({{"status", 500}, {"body", "down"}});
    } else if (name == "DownloadFails") {
      store["url"] = "{base}/files/gone.7z";
      StartBackend({{"body", reply}});
    } else if (name == "SetupFails") {
      ASSERT_TRUE(PackArchive(files() / "MirolanStore.7z", test_support::StorePackage(1)));
      StartBackend();
    } else if (name == "RegistryDenied") {
      ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, true), 0);
      StartBackend();
    } else if (name == "CorruptArchive") {
      std::ofstream(files() / "MirolanStore.7z", std::ios::trunc) << "not an archive at all";
      StartBackend();
    } else if (name == "BadReply") {
      store["name"] = "../../x";
      StartBackend({{"body", reply}});
    } else if (name == "Md5Mismatch") {
      store["md5"] = "0123456789abcdef0123456789ABCDEF";
      StartBackend({{"body", reply}});
    } else if (name == "MissingExpectedFile") {
      std::vector<test_support::PackedFile> package = test_support::StorePackage();
      package.pop_back();  // the icon
      ASSERT_TRUE(PackArchive(files() / "MirolanStore.7z", package));
      StartBackend();
    }
  }
};

TEST_P(InstallFailureTest, ExitCodeLogAndCleanUp) {
  const FailureCase& c = GetParam();
  Arrange(c.name);
  PutTableRecords();
  const ExitStatus status = RunInstaller();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, c.exit_code) << ReadText(log_file());
  for (const std::string& line : c.log_lines) {
    EXPECT_EQ(CountLinesStarting(line), line.rfind("UnzipComponent", 0) == 0 ? 3u : 1u)
        << line << "\n" << ReadText(log_file());
  }
  platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, false);
  if (std::string(c.name) != "RegistryDenied") {
    EXPECT_TRUE(ProductKeyDeleted()) << "a failure deletes the whole product key";
  }
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_EQ(TableStatuses().at("com.example.waiting"), c.table_status);
  EXPECT_TRUE(test_support::SetupRuns(root()).size() <= 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallFailureTest,
    ::testing::Values(
        FailureCase{"BothTransportsFail", 1,
                    {"RequestCompInfo: curl post error, httpcode 500, errorcode 0",
                     "RequestCompInfo: winhttp post error, httpcode 500, errorcode 0",
                     "InstallError: request compinfo fail"},
                    "error"},
        FailureCase{"DownloadFails", 2,
                    {"DoDownload: curl download error, surge code: ",
                     "DoDownload: winhttp download error, httpcode 404, errorcode ",
                     "InstallError: download fail"},
                    "error"},
        FailureCase{"SetupFails", 3,
                    {"ExecuteSetup: execute setup fail", "ExecuteSetup: setup program ",
                     "InstallError: install comps fail"},
                    "InstallError"},
        FailureCase{"RegistryDenied", 4, {"InstallError: set pre registery fail"},
                    "InstallError"},
        FailureCase{"CorruptArchive", 5,
                    {"UnzipComponent: extract file fail, error code: 1, error message: ",
                     "InstallError: install comps fail"},
                    "InstallError"},
        FailureCase{"BadReply", 6,
                    {"InstallError: request compinfo fail",
                     "InstallMain: unusable component-info reply: component 1 has a \"name\" "
                     "that is not one plain file name"},
                    "error"},
        FailureCase{"Md5Mismatch", 7,
                    {"Download: compare md5 fail, local md5 ",
                     "InstallError: download fail"},
                    "error"},
        FailureCase{"MissingExpectedFile", 9,
                    {"WaitForFileLanded: file not found, ",
                     "InstallError: install comps fail"},
                    "InstallError"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A run that dies or fails half-way, then a second run. The store's setup program installs it
// for real (its version under its key, MirolanStore.exe and Mirolan.exe in the version folder),
// so the machine would look installed but for the in-progress mark; the runtime's setup program
// holds (waits until killed) or denies the product key and fails, while a file in the machine
// root asks it to.
class InterruptedInstallTest : public InstallE2eTest {
 protected:
  fs::path hold_file() const { return root() / "setup-hold"; }
  fs::path deny_file() const { return root() / "setup-deny"; }
  fs::path setup_pid_file() const { return root() / "setup.pid"; }
  // Where the store's setup program puts its files (it says the same in its own words).
  fs::path store_version_dir() const {
    return root() / "drive_c" / "Program Files" / "Zorvane" / "Mirolan" / "Application" /
           "5.1.0.7";
  }
  const test_support::ScopedEnv reg_tool_{"MIROLAN_TEST_REG_TOOL", MIROLAN_REG_BIN};

  // `runtime_bulk` bytes of noise in the runtime's package make its extraction last.
  // The scripts find their paths in their environment (the machine root, the registry tool),
  // never written into their text, so that no path needs quoting whatever it holds.
  void PackInstallingComponents(size_t runtime_bulk = 0) {
    const std::string reg = "\"$MIROLAN_TEST_REG_TOOL\" ";
    std::vector<test_support::PackedFile> store = test_support::StorePackage();
    store[0].content =
        "#!/bin/sh\n"
        "echo \"MirolanStore $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n" +
        reg + "add 'HKLM\\SOFTWARE\\Zorvane\\Mirolan\\Mirolan' Version REG_SZ 5.1.0.7 || exit 1\n"
        "d=\"$MIROLAN_ROOT/drive_c/Program Files/Zorvane/Mirolan/Application/5.1.0.7\"\n"
        "mkdir -p \"$d\" && : > \"$d/MirolanStore.exe\" && : > \"$d/Mirolan.exe\"\n";
    ASSERT_TRUE(PackArchive(files() / "MirolanStore.7z", store));
    std::vector<test_support::PackedFile> runtime = test_support::PlainPackage("MirolanRuntime");
    runtime[0].content =
        "#!/bin/sh\n"
        "echo \"MirolanRuntime $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
        "if [ -e \"$MIROLAN_ROOT/setup-hold\" ]; then\n"
        "  echo $$ > \"$MIROLAN_ROOT/setup.pid.new\"\n"
        "  mv \"$MIROLAN_ROOT/setup.pid.new\" \"$MIROLAN_ROOT/setup.pid\"\n"
        "  exec sleep 120\n"
        "fi\n"
        "if [ -e \"$MIROLAN_ROOT/setup-deny\" ]; then\n  " +
        reg + "deny 'HKLM\\SOFTWARE\\Zorvane\\Mirolan'\n"
        "  exit 1\n"
        "fi\n";
    if (runtime_bulk > 0) {
      std::string noise(runtime_bulk, '\0');
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      runtime.push_back({"bulk.bin", std::move(noise), 0644});
    }
    ASSERT_TRUE(PackArchive(files() / "MirolanRuntime.7z", runtime));
  }

  // The state the first run left: the store set up, so only the mark keeps the product from
  // counting as installed.
  void ExpectHalfInstalledButNotInstalled() const {
    EXPECT_EQ(Text(L"SOFTWARE\\Zorvane\\Mirolan\\Mirolan", L"Version"), L"5.1.0.7");
    EXPECT_TRUE(fs::exists(store_version_dir() / "MirolanStore.exe"));
    EXPECT_TRUE(fs::exists(store_version_dir() / "Mirolan.exe"));
    EXPECT_TRUE(ProductEnv::Instance().IsInstallInProgress());
    EXPECT_FALSE(ProductEnv::Instance().IsInstalled());
    EXPECT_FALSE(KeyExists(kUninstallKey));
  }

  // The second run installs everything, the runtime's setup program included.
  void ExpectSecondRunCompletes() {
    std::error_code ec;
    fs::remove(hold_file(), ec);
    fs::remove(deny_file(), ec);
    const size_t runtime_runs_before = RuntimeSetupRuns();
    const ExitStatus status = RunInstaller();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << ReadText(log_file());
    ExpectEveryRegistryValue();
    EXPECT_EQ(RuntimeSetupRuns(), runtime_runs_before + 1);
    EXPECT_TRUE(ProductEnv::Instance().IsInstalled());
  }

  size_t RuntimeSetupRuns() const {
    const std::vector<std::string> runs = test_support::SetupRuns(root());
    return std::count_if(runs.begin(), runs.end(), [](const std::string& line) {
      return line.rfind("MirolanRuntime", 0) == 0;
    });
  }

  // Runs `script` with sh in a mount namespace of its own (mount_namespace.h), its positional
  // parameters `args` followed by the silent installer's command line, against the back end;
  // nullopt when no such namespace can be had here (unshare(1) says so, or the script exits
  // with 90 when its mount is refused).
  std::optional<ExitStatus> RunInOwnMountNamespace(const std::string& script,
                                                   const std::vector<std::string>& args) {
    std::vector<std::string> command = test_support::InOwnMountNamespace();
    command.insert(command.end(), {"/bin/sh", "-c", script, "sh"});
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1",
                                   "--client-type=4"});
    ChildProgram runs;
    if (!runs.Start(command,
                    {{"MIROLAN_API_BASE", backend_.base_url()},
                     {"MIROLAN_API_TEST_BASE", backend_.base_url()}},
                    dir_ / "stderr.txt")) {
      ADD_FAILURE() << "cannot start " << command[0];
      return ExitStatus{};
    }
    const ExitStatus status = runs.Wait(std::chrono::seconds(240));
    const bool unshared =
        !(status.code == 1 && ReadText(dir_ / "stderr.txt").starts_with("unshare: "));
    if (status.exited && (status.code == 90 || !unshared)) return std::nullopt;
    return status;
  }

  static bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // Killed but not yet reaped by whoever inherited it.
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
  }
};

TEST_F(InterruptedInstallTest, KilledDuringASetupProgram_SetupDiesAndTheNextRunCompletes) {
  PackInstallingComponents();
  StartBackend();
  std::ofstream(hold_file()) << "";
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer));
  ASSERT_TRUE(boot_test::WaitUntil([&] { return fs::exists(setup_pid_file()); },
                                   std::chrono::seconds(60)))
      << ReadText(log_file());
  const pid_t setup = std::stoi(ReadText(setup_pid_file()));
  ASSERT_FALSE(Gone(setup));
  installer.Kill(SIGKILL);
  EXPECT_FALSE(installer.Wait().exited);
  EXPECT_TRUE(boot_test::WaitUntil([&] { return Gone(setup); }))
      << "the setup program outlived the installer";
  if (!Gone(setup)) ::kill(setup, SIGKILL);

  ExpectHalfInstalledButNotInstalled();
  ExpectSecondRunCompletes();
}

TEST_F(InterruptedInstallTest, KilledDuringExtraction_TheNextRunCompletes) {
  PackInstallingComponents(48u << 20);
  StartBackend();
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer));
  // The runtime's folder appears when its extraction starts; freeze the installer there.
  const fs::path runtime_out = data_dir() / "Component" / "MirolanRuntime";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(runtime_out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  installer.Kill(SIGSTOP);
  ASSERT_TRUE(fs::exists(runtime_out)) << ReadText(log_file());
  EXPECT_EQ(RuntimeSetupRuns(), 0u) << "stopped after the extraction, not during it";
  installer.Kill(SIGKILL);
  EXPECT_FALSE(installer.Wait().exited);

  ExpectHalfInstalledButNotInstalled();
  ExpectSecondRunCompletes();
}

TEST_F(InterruptedInstallTest, FailedRunWhoseKeyDeletionFails_LeavesTheProductNotInstalled) {
  PackInstallingComponents();
  StartBackend();
  std::ofstream(deny_file()) << "";
  const ExitStatus status = RunInstaller();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3) << ReadText(log_file());
  EXPECT_EQ(CountLinesStarting("InstallError: delete product key fail"), 1u)
      << ReadText(log_file());
  ExpectHalfInstalledButNotInstalled();

  ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, false), 0);
  ExpectSecondRunCompletes();
}

// The data folder on a small memory file system of a mount namespace of its own: the downloads
// fit, the runtime's extraction does not. The run fails and leaves nothing installed; with the
// space grown, the next run installs for real.
TEST_F(InterruptedInstallTest, DiskFullDuringExtraction_ThenSpaceFreed_TheNextRunInstalls) {
  PackInstallingComponents(8u << 20);
  StartBackend();
  fs::create_directories(data_dir());
  // The paths reach the shell as its arguments, whatever they hold.
  const std::string script =
      "data=$1 first=$2 log=$3 first_log=$4 second=$5; shift 5\n"
      "mount -t tmpfs -o size=12m tmpfs \"$data\" || exit 90\n"
      "\"$@\"; echo $? > \"$first\"\n"
      "cp \"$log\" \"$first_log\"\n"
      "mount -t tmpfs -o remount,size=256m tmpfs \"$data\" || exit 91\n"
      "\"$@\"; echo $? > \"$second\"\n";
  const std::optional<ExitStatus> status = RunInOwnMountNamespace(
      script, {data_dir().string(), (dir_ / "first.txt").string(), log_file().string(),
               (dir_ / "first.log").string(), (dir_ / "second.txt").string()});
  if (!status) GTEST_SKIP() << test_support::kNoMountNamespace;
  ASSERT_TRUE(status->exited);
  ASSERT_EQ(status->code, 0) << ReadText(dir_ / "stderr.txt");
  const std::string first_log = ReadText(dir_ / "first.log");
  EXPECT_EQ(ReadText(dir_ / "first.txt"), "5\n") << first_log;
  // ERROR_DISK_FULL as the extractor's HRESULT.
  EXPECT_NE(first_log.find("UnzipComponent: extract file fail, error code: -2147024784,"),
            std::string::npos)
      << first_log;
  EXPECT_EQ(ReadText(dir_ / "second.txt"), "0\n") << ReadText(log_file());
  ExpectEveryRegistryValue();
  EXPECT_EQ(RuntimeSetupRuns(), 1u);
  EXPECT_TRUE(ProductEnv::Instance().IsInstalled());
}

// The data folder on a memory file system too small for the runtime's package (in a mount
// namespace of its own): the download fails over both transports for want of room, and the
// run's last line says that the disk is full and where, not only that a download failed.
TEST_F(InterruptedInstallTest, DiskFullDuringDownload_TheLastLineSaysTheDiskIsFullAndWhere) {
  PackInstallingComponents(6u << 20);
  StartBackend();
  fs::create_directories(data_dir());
  const std::string script =
      "data=$1 code=$2; shift 2\n"
      "mount -t tmpfs -o size=3m tmpfs \"$data\" || exit 90\n"
      "\"$@\"; echo $? > \"$code\"\n";
  const std::optional<ExitStatus> status =
      RunInOwnMountNamespace(script, {data_dir().string(), (dir_ / "code.txt").string()});
  if (!status) GTEST_SKIP() << test_support::kNoMountNamespace;
  ASSERT_TRUE(status->exited);
  const std::string err = ReadText(dir_ / "stderr.txt");
  ASSERT_EQ(status->code, 0) << err;
  EXPECT_EQ(ReadText(dir_ / "code.txt"), "2\n") << ReadText(log_file());
  const size_t last = err.rfind('\n', err.size() - 2);
  const std::string last_line = err.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_TRUE(last_line.starts_with("MirolanInstaller.exe: failed with exit code 2 (a download "
                                    "failed over both transports): the disk holding " +
                                    data_dir().string()))
      << err;
  EXPECT_NE(last_line.find(" is full: no space left"), std::string::npos) << err;
  EXPECT_NE(last_line.find("; log: " + log_file().string()), std::string::npos) << err;
  // The fallback transport met ERROR_DISK_FULL.
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("DoDownload: winhttp download error, ") &&
           line.ends_with(", errorcode 112");
  })) << ReadText(log_file());
}

}  // namespace
}  // namespace impl_e2e
