// MirolanInstaller.exe and the store over the real IPC channel, process against process, each
// test in a machine root of its own (so the channels are its own): the store's control message
// cancels, pauses and resumes a silent install whose download is served slowly, a listener on
// the store SDK's channel hears every app-install record, and the completion hand-over reaches
// a running store as message 10003.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/env/product_env.h"
#include "common/ipc/ipc.h"
#include "common/ipc/shm/channel.h"
#include "tests/src/boot/installer_process.h"
#include "tests/src/impl/store_record.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/installer_channel.h"
#include "tests/support/test_util/run_tool.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace impl_ipc_e2e {
namespace {

namespace fs = std::filesystem;
using boot_test::ChildProgram;
using boot_test::ExitStatus;
using boot_test::ReadText;
using boot_test::WaitUntil;
using nlohmann::json;

// Every packet that arrives on one channel, gathered by a receive thread of the test's own.
class Listener {
 public:
  explicit Listener(const std::string& channel) {
    ok_ = ipc::connect(handle_, channel, true, ipc::kReceiver);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const ipc::buffer message = ipc::recv(handle_, 200);
        if (message.empty()) continue;
        const std::string_view view = message.view();
        const json packet = json::parse(view.substr(0, view.find('\0')), nullptr, false);
        std::lock_guard lock(mutex_);
        packets_.push_back(packet);
      }
    });
  }
  ~Listener() {
    stop_.store(true);
    ipc::quit_recv(handle_);
    thread_.join();
    ipc::destroy(handle_);
  }
  bool ok() const { return ok_; }
  std::vector<json> Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  // How many packets carry an app-install record with `status`.
  size_t CountStatus(const std::string& status) const {
    const std::vector<json> packets = Packets();
    return std::count_if(packets.begin(), packets.end(), [&](const json& p) {
      return p.value("msg_id", 0) == 80001 && p.at("data").value("status", "") == status;
    });
  }

 private:
  ipc::handle_t handle_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<json> packets_;  // guarded by mutex_
};

class InstallIpcE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directories(root());
    fs::create_directories(tmp());
    root_env_.emplace(root());
    tmp_env_.emplace("TMPDIR", tmp().string());
    ProductEnv::Instance().Init(L"Mirolan");
  }
  void TearDown() override {
    // An installer a failed check left running goes before its root's objects are tidied.
    installer_.End();
    backend_.Stop();
    tmp_env_.reset();
    root_env_.reset();
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path files() const { return dir_.path() / "backend" / "files"; }
  fs::path data_dir() const { return root() / "drive_c" / "MirolanData"; }
  fs::path log_file() const { return tmp() / "Zorvane" / "Mirolan" / "mirolan_install.log"; }

  // The store's package, with `filler` bytes that do not compress when a download must last.
  void StartBackend(size_t filler, uint64_t rate) {
    std::vector<test_support::PackedFile> package = test_support::StorePackage();
    if (filler > 0) {
      std::string bytes(filler, '\0');
      std::mt19937 random(7);
      for (char& c : bytes) c = static_cast<char>(random());
      package.push_back({"filler.bin", bytes, 0644});
    }
    ASSERT_TRUE(test_support::PackArchive(files() / "MirolanStore.7z", package));
    json description = {{"components", {test_support::ComponentEntry("MirolanStore", 1, "5.1.0.7")}}};
    if (rate > 0) description["file_rates"] = {{"MirolanStore.7z", rate}};
    ASSERT_TRUE(backend_.Start(dir_.path() / "backend", description));
  }

  bool StartInstaller(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = {{"MIROLAN_API_BASE", backend_.base_url()},
                                              {"MIROLAN_API_TEST_BASE", backend_.base_url()}};
    env.merge(backend_.ReportEnv());
    return installer_.Start(args, env, dir_.path() / "installer.stderr");
  }

  // A record the store left for an app that waits for this installation.
  void PutWaitingRecord() { ASSERT_TRUE(impl_test::SaveStoreRecord("com.example.waiting", true)); }

  bool DownloadRuns() const {
    return ReadText(log_file()).find("Download: start download MirolanStore") != std::string::npos;
  }

  // mirolan-ipc packet as the store would send it; its exit code.
  static int StoreSays(int code, int from = 10001) {
    return test_support::RunTool({MIROLAN_IPC_BIN, test_support::InstallerNamespaceOption(),
                                  "packet", "--to", "10008", "--msg", "50002", "--data",
                                  json{{"code", code}}.dump(), "--from", std::to_string(from)});
  }

  test_support::TempDir dir_{"mirolan-ipc-e2e"};
  std::optional<test_support::ScopedMachineRoot> root_env_;
  std::optional<test_support::ScopedEnv> tmp_env_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  ChildProgram installer_;
};

TEST_F(InstallIpcE2eTest, StoreCancelsARunningDownload_ExitNineDataFolderKept) {
  StartBackend(1 << 20, 64 * 1024);  // about 16 s of download
  ASSERT_TRUE(StartInstaller());
  ASSERT_TRUE(WaitUntil([&] { return DownloadRuns(); })) << ReadText(log_file());

  // A sender that is not the store steers nothing; the store's cancel ends the download.
  EXPECT_EQ(StoreSays(3, /*from=*/20001), 0) << "the installer listens";
  EXPECT_EQ(StoreSays(3), 0);
  const ExitStatus status = installer_.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 9) << ReadText(log_file());
  EXPECT_TRUE(fs::exists(data_dir())) << "a cancelled install keeps its data folder";
  // The log says who cancelled, once, before what the cancel left: a missing file, a failed
  // download (those lines stay).
  const std::string log = ReadText(log_file());
  const std::string line = "OnInstallCtrl: the store cancelled the install";
  const size_t said = log.find(line);
  ASSERT_NE(said, std::string::npos) << log;
  EXPECT_EQ(log.find(line, said + line.size()), std::string::npos) << log;
  const size_t missing = log.find("WaitForFileLanded: file not found");
  ASSERT_NE(missing, std::string::npos) << log;
  EXPECT_LT(said, missing);
  EXPECT_NE(log.find("InstallError: download fail"), std::string::npos) << log;
}

TEST_F(InstallIpcE2eTest, StorePausesAndResumesTheDownload) {
  PutWaitingRecord();
  Listener sdk("RezozAde");
  ASSERT_TRUE(sdk.ok());
  StartBackend(1 << 20, 64 * 1024);
  ASSERT_TRUE(StartInstaller());
  // Progress reaches the store's SDK as "active" records.
  ASSERT_TRUE(WaitUntil([&] { return sdk.CountStatus("active") >= 2; })) << ReadText(log_file());

  ASSERT_EQ(StoreSays(1), 0);
  // A progress tick already under way may still land; after that, silence while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const size_t paused = sdk.CountStatus("active");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(sdk.CountStatus("active"), paused) << "progress while paused";

  ASSERT_EQ(StoreSays(2), 0);
  EXPECT_TRUE(WaitUntil([&] { return sdk.CountStatus("active") > paused + 1; }))
      << "no progress after the resume";

  ASSERT_EQ(StoreSays(3), 0);
  const ExitStatus status = installer_.Wait(std::chrono::seconds(60));
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 9);
}

// With the store stand-in running: it hears every record of the install on the global and the
// local channel, and the completion hand-over as 10003 with the install description's URL.
TEST_F(InstallIpcE2eTest, RunningStoreHearsTheRecordsAndTheHandOver) {
  PutWaitingRecord();
  StartBackend(0, 0);
  ChildProgram store;
  const fs::path store_record = dir_.path() / "store.jsonl";
  // Only a store below this machine root is this installation's.
  const fs::path store_program = root() / "running-store" / "MirolanStore.exe";
  fs::create_directories(store_program.parent_path());
  fs::copy_file(MIROLAN_STORE_STANDIN, store_program);
  ASSERT_TRUE(store.Start(
      {store_program.string()},
      {{"MIROLAN_STORE_RECORD", store_record.string()}, {"MIROLAN_STORE_STAY_MS", "forever"}},
      dir_.path() / "store.stderr"));
  // The store listens once a probe reaches it.
  ASSERT_TRUE(WaitUntil([] {
    return test_support::RunTool({MIROLAN_IPC_BIN, "packet", "--to", "10001", "--msg", "1",
                                  "--data", "{}"}) == 0;
  }));

  const std::string url = "mirolan://app/open?id=1";
  ASSERT_TRUE(StartInstaller({"--from-source=" + json{{"client_pseudo_protocol", url}}.dump()}));
  const ExitStatus status = installer_.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << ReadText(log_file());

  const fs::path messages = dir_.path() / "store.ipc.jsonl";
  auto lines = [&] {
    std::vector<json> all;
    std::ifstream in(messages);
    for (std::string line; std::getline(in, line);) all.push_back(json::parse(line));
    return all;
  };
  // Each channel has a receive task of its own in the store, so its lines come in any order:
  // wait for the hand-over and for the last record on both channels.
  auto all_heard = [&] {
    size_t hand_overs = 0, installed = 0;
    for (const json& line : lines()) {
      if (!line.contains("packet")) continue;
      const json& packet = line["packet"];
      if (packet.value("msg_id", 0) == 10003) ++hand_overs;
      if (packet.value("msg_id", 0) == 80001 &&
          packet.at("data").value("status", "") == "Installed") {
        ++installed;
      }
    }
    return hand_overs == 1 && installed == 2;
  };
  ASSERT_TRUE(WaitUntil(all_heard)) << ReadText(messages);
  store.Kill(SIGTERM);
  store.Wait();

  std::map<bool, std::vector<std::string>> statuses;  // by channel namespace
  for (const json& line : lines()) {
    if (!line.contains("packet")) continue;
    const json& packet = line["packet"];
    if (packet.at("msg_id") == 10003) {
      EXPECT_EQ(line.at("channel"), "AppStore");
      EXPECT_EQ(line.at("global"), true);
      EXPECT_EQ(packet.at("from"), 10008);
      EXPECT_EQ(packet.at("data"), json({{"content", url}}));
      EXPECT_EQ(packet.at("handle_self_ipc"), true);
    } else if (packet.at("msg_id") == 80001) {
      EXPECT_EQ(line.at("channel"), "RezozAde");
      EXPECT_EQ(packet.at("from"), 10008);
      EXPECT_EQ(packet.at("data").at("pkgname"), "com.example.waiting");
      statuses[line.at("global").get<bool>()].push_back(packet.at("data").at("status"));
    }
  }
  for (const bool global : {true, false}) {
    SCOPED_TRACE(global ? "global" : "local");
    const std::vector<std::string>& seen = statuses[global];
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Installed");
    // Every status of an install, in order; a download this quick may end before its first
    // progress tick ("active"), which the pause test sees.
    std::vector<std::string> distinct;
    for (const std::string& s : seen) {
      if (s != "active" && (distinct.empty() || distinct.back() != s)) distinct.push_back(s);
    }
    EXPECT_EQ(distinct, (std::vector<std::string>{"INIT", "complete", "BeginInstall",
                                                   "Installing", "Installed"}));
  }
  // The store was not started again: the hand-over went over IPC.
  std::ifstream starts(store_record);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(starts), std::istreambuf_iterator<char>(),
                       '\n'),
            1);
}

}  // namespace
}  // namespace impl_ipc_e2e
