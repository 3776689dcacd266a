// The engine in this process against mirolan-backend (and a throttled file server where a
// download must last): notices and their order, app-install statuses and their messages,
// cancel through the front end and through the store's control message, and the registry
// steps and OEM counter on their own.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/env/registry_number.h"
#include "common/http/transfer_limits.h"
#include "common/ipc/ipc.h"
#include "common/utils/md5.h"
#include "common/utils/registry.h"
#include "platform/registry/registry.h"
#include "src/impl/install.h"
#include "src/impl/install_state_table.h"
#include "src/impl/oem_counter.h"
#include "src/wrapper/install_silent.h"
#include "surge/result.h"
#include "tests/src/impl/impl_test_env.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/http_fault_server/http_fault_server.h"
#include "tests/support/http_test_server/http_test_server.h"
#include "tests/support/ipc_recorder/ipc_recorder.h"
#include "tests/support/test_util/victim.h"
#include "tests/support/test_util/wait_until.h"

namespace impl_test {
namespace {

using mirolan::IInstallNotify;
using mirolan::Install;
using mirolan::InstallSilent;
using mirolan::NotifyMessage;
using mirolan::OemCounter;
using nlohmann::json;
// Registry paths the tests read back under HKEY_LOCAL_MACHINE: the product key holds Version,
// InstallPath, MirolanData, ExperimentId and OemCounter, the settings key holds the two auto-start
// switches, and the uninstall key holds the entry written by WriteUninstallEntry.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";
constexpr wchar_t kStoreSettingsKey[] = L"SOFTWARE\\Zorvane\\Mirolan\\Settings\\MirolanStore";
constexpr wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mirolan";

// A front end that keeps every notice.
class NoticeRecorder : public IInstallNotify {
 public:
  // The engine may call this from its worker thread while the test thread reads, hence the lock;
  // each notice is appended as given, so notices keeps the exact order they arrived in.
  void OnNotify(const NotifyMessage& message) override {
    std::lock_guard lock(mutex);
    notices.push_back(message);
  }
  // Exec and Cancel do nothing here because the tests call InstallMain and Cancel on the engine
  // directly.
  int Exec() override { return 0; }
  void Cancel() override {}
  // Gives the notice states in order, folding only runs of "download" into one entry because
  // progress ticks repeat; other repeats stay, so start, download, download, install, install
  // gives start, download, install, install.
  std::vector<std::string> States() {
    std::lock_guard lock(mutex);
    std::vector<std::string> states;
    for (const NotifyMessage& n : notices) {
      if (states.empty() || states.back() != n.state || n.state != "download") {
        states.push_back(n.state);
      }
    }
    return states;
  }
  std::mutex mutex;
  // Tests read this directly once InstallMain has returned on their own thread or the worker is
  // joined; while a worker still runs they take mutex, as the count lambda in the pause test does.
  std::vector<NotifyMessage> notices;  // guarded by mutex
};

// True when the key opens for reading, with 0 as the success status; the handle closes when
// ScopedHKey goes out of scope.
bool KeyExists(const wchar_t* key) {
  utils::ScopedHKey handle;
  return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, key, 0, platform::KEY_READ,
                                 handle.receive()) == 0;
}

// Each flow test starts with a full-install config, 7z packages for the store and the engine in
// the backend's files folder, and one saved install-state record whose statuses the engine
// announces over IPC.
class FlowTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // A full install selects every component in the reply; the no-component test turns this off to
    // see the flow with nothing to download.
    config_.full_install_ = true;
    files_ = dir_ / "backend" / "files";
    ASSERT_TRUE(test_support::PackArchive(files_ / "MirolanStore.7z",
                                          test_support::StorePackage()));
    ASSERT_TRUE(test_support::PackArchive(files_ / "MirolanEngine.7z",
                                          test_support::PlainPackage("MirolanEngine")));
    // The saved record describes an app waiting on the store install; AnnouncedStatuses collects
    // what the engine sends about it.
    app_manager::InstallStateTable table;
    table.Open();
    app_manager::InstallState waiting;
    waiting.pkgname = "com.example.waiting";
    waiting.installing_market = true;
    ASSERT_TRUE(table.Save(waiting));
  }
  void TearDown() override {
    // Stops the backend process that StartBackend launched; the looping tests also call Stop
    // before every restart with a new reply.
    backend_.Stop();
    MachineTest::TearDown();
  }

  // Serves a description built from info_reply (null for the default reply) and points both API
  // base variables at the backend; the ScopedEnv values sit in optionals so a restart replaces the
  // old ones.
  void StartBackend(const json& info_reply) {
    ASSERT_TRUE(
        backend_.Start(dir_ / "backend", test_support::StoreAndEngineDescription(info_reply)));
    api_.emplace("MIROLAN_API_BASE", backend_.base_url());
    test_api_.emplace("MIROLAN_API_TEST_BASE", backend_.base_url());
  }

  // The statuses announced for the waiting record, repeated "active" ones folded.
  std::vector<std::string> AnnouncedStatuses() const {
    std::vector<std::string> statuses;
    for (const test_support::SentPacket& sent : ipc_.Sent()) {
      // Only packets sent globally with this message id count, and each of them is also checked
      // for its recipient.
      if (sent.packet.msg_id != 80001 || !sent.global) continue;
      EXPECT_EQ(sent.packet.to, 20001);
      const std::string status = sent.packet.data.at("status");
      // Consecutive "active" statuses fold into one, so active, active, Installed becomes active,
      // Installed; the success test then drops the remaining ones.
      if (status == "active" && !statuses.empty() && statuses.back() == "active") continue;
      statuses.push_back(status);
    }
    return statuses;
  }

  fs::path files_;
  // The backend is a separate process started from the binary path given at build time.
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  std::optional<ScopedEnv> api_;
  std::optional<ScopedEnv> test_api_;
  test_support::IpcRecorder ipc_;
};

// With the default reply both components are downloaded and installed, so one "install" notice
// comes per component, each reporting a count of 2.
TEST_F(FlowTest, Success_NoticesInOrderStatusesAnnouncedDataRemoved) {
  StartBackend(nullptr);
  auto front_end = std::make_shared<NoticeRecorder>();
  Install engine(config_, run(), front_end);
  ASSERT_EQ(engine.InstallMain(), 0);
  EXPECT_EQ(engine.state(), Install::kFinished);

  std::vector<std::string> states = front_end->States();
  // The download is throttled, but its notices may still not appear at all, so they are removed
  // before the order is compared.
  std::erase(states, std::string("download"));  // throttled: there may be none
  EXPECT_EQ(states, (std::vector<std::string>{"start", "install", "install", "complete"}));
  for (const NotifyMessage& n : front_end->notices) {
    if (n.state == "install") {
      EXPECT_EQ(n.count, 2u);
      EXPECT_TRUE(n.type == ComponentType::kStore || n.type == ComponentType::kEngine);
    }
    if (n.state == "download") {
      // Every download notice must carry a percentage, and it has to stay within 0 to 100.
      ASSERT_TRUE(n.percent);
      EXPECT_GE(*n.percent, 0.0);
      EXPECT_LE(*n.percent, 100.0);
    }
  }
  std::vector<std::string> statuses = AnnouncedStatuses();
  // The number of "active" statuses depends on timing, so only the fixed sequence is compared.
  std::erase(statuses, std::string("active"));
  EXPECT_EQ(statuses, (std::vector<std::string>{"INIT", "complete", "BeginInstall", "Installing",
                                                "Installed"}));
  // On success the whole data folder is removed, the sizes match, and no component stays current.
  EXPECT_FALSE(fs::exists(data_dir_));
  EXPECT_EQ(engine.total_size(), engine.done_size());
  EXPECT_EQ(run().current_component(), "");
}

// A link or another user's folder at the data folder or its component folder is never used:
// the download step fails with code 2 before anything is written, and what was planted stays.
TEST_F(FlowTest, PlantedDataFolders_RefusedWithCode2AndNothingWrittenThrough) {
  StartBackend(nullptr);
  using Plant = test_support::Victim::Plant;
  // Each case plants either a link or a folder owned by another user, at the data folder or at the
  // component folder.
  const test_support::PlantCase cases[] = {
      {"data folder is a link", data_dir_, Plant::kLink},
      {"data folder is another user's", data_dir_, Plant::kForeignFolder},
      {"component folder is a link", component_dir_, Plant::kLink},
      {"component folder is another user's", component_dir_, Plant::kForeignFolder},
  };
  std::optional<std::string> not_planted;
  for (const test_support::PlantCase& c : cases) {
    // CannotPlant gives a reason when this machine cannot create that kind of plant; the case is
    // skipped, the others still run, and the skip is reported once after the loop.
    if (const auto why = test_support::Victim::CannotPlant(c.plant)) {
      not_planted = std::string(c.what) + ": " + *why;
      continue;
    }
    // Each case starts with no data folder and an empty outside folder, so nothing is left over
    // from the case before it.
    fs::remove_all(data_dir_);
    fs::remove_all(dir_ / "outside");
    fs::create_directories(dir_ / "outside");
    const test_support::Victim victim(dir_ / "outside");
    victim.PlantAt(c.place, c.plant);
    // A fresh GlobalConfig gives each case its own run state and error record, with the data and
    // component folders pointed at the planted places.
    GlobalConfig config({"MirolanInstaller.exe"}, {});
    config.full_install_ = true;
    config.data_dir_ = platform::WideFromPath(data_dir_);
    config.component_dir_ = platform::WideFromPath(component_dir_);
    Install engine(config, config.run_state(), std::make_shared<NoticeRecorder>());
    EXPECT_EQ(engine.InstallMain(), 2) << c.what;
    // The recorded detail code is checked alongside the return code, so a failure for some other
    // reason does not pass.
    EXPECT_EQ(config.run_state().error_record().detail_codes[0], 5) << c.what;
    EXPECT_TRUE(victim.Untouched()) << c.what;
    EXPECT_TRUE(test_support::Victim::StillPlanted(c.place, c.plant)) << c.what;
  }
  // The skip comes after the loop, so every case that could be planted has already been checked.
  if (not_planted) GTEST_SKIP() << *not_planted;
}

// Links left inside the data folder (at a component's extraction folder, beside the packages)
// are removed as links by the extraction and the final clean-up; their targets stay.
TEST_F(FlowTest, LinksInsideTheDataFolder_RemovedNotFollowed) {
  StartBackend(nullptr);
  fs::create_directories(dir_ / "outside");
  const test_support::Victim victim(dir_ / "outside");
  // One link sits where the store would be extracted, the other among the packages inside the data
  // folder; both point at the victim folder.
  fs::create_directory_symlink(victim.folder(), component_dir_ / "MirolanStore");
  fs::create_directory_symlink(victim.folder(), data_dir_ / "app");
  Install engine(config_, run(), std::make_shared<NoticeRecorder>());
  ASSERT_EQ(engine.InstallMain(), 0);
  // symlink_status looks at the path itself rather than following it, so a link left behind would
  // still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir_)));
  EXPECT_TRUE(victim.Untouched());
}

TEST_F(FlowTest, NoComponentSelected_StillWritesRegistryAndCompletes) {
  // With full install off, the reply's only entry is not picked, so nothing is downloaded
  // (total_size 0); even so the version from the reply reaches the registry and the uninstall key
  // is written.
  config_.full_install_ = false;
  StartBackend(test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanEngine", 2, "7.0.0.0")}, "3.0.0.1", "x"));
  auto front_end = std::make_shared<NoticeRecorder>();
  Install engine(config_, run(), front_end);
  ASSERT_EQ(engine.InstallMain(), 0);
  EXPECT_EQ(front_end->States(), (std::vector<std::string>{"start", "complete"}));
  EXPECT_EQ(engine.total_size(), 0u);
  EXPECT_EQ(utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, kProductKey, L"Version", L""),
            L"3.0.0.1");
  EXPECT_TRUE(KeyExists(kUninstallKey));
}

TEST_F(FlowTest, EmptyComponentList_Code6ButVersionsAlreadyTaken) {
  // An empty component list ends with code 6, but the main version and the experiment id were
  // already taken from the reply before the list was judged.
  StartBackend(test_support::CompInfoReply({}, "4.4.4.4", "exp"));
  auto front_end = std::make_shared<NoticeRecorder>();
  Install engine(config_, run(), front_end);
  EXPECT_EQ(engine.InstallMain(), 6);
  EXPECT_EQ(run().main_version(), "4.4.4.4");
  EXPECT_EQ(run().experiment_id(), "exp");
  EXPECT_EQ(front_end->States(), (std::vector<std::string>{"start", "error"}));
  EXPECT_EQ(AnnouncedStatuses(), (std::vector<std::string>{"INIT", "error"}));
}

// Replies the rest of the flow could not carry are unusable as a whole, like other bad replies.
TEST_F(FlowTest, RepliesTheFlowCannotCarry_Code6) {
  // Every case below breaks a single thing in this otherwise good two-component reply.
  const json good = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1"),
       test_support::ComponentEntry("MirolanEngine", 2, "7.0.0.0")},
      "4.4.4.4", "exp");
  // Copies the good reply and changes the name of the component at index.
  auto renamed = [&](size_t index, const std::string& name) {
    json reply = good;
    reply["data"]["components"][index]["name"] = name;
    return reply;
  };
  struct Case {
    const char* what;
    json reply;
  };
  // The cases are deep nesting, a duplicated name, a line break in a name, and a name of 250
  // characters.
  const Case cases[] = {
      {"a hundred thousand levels deep", std::string(100000, '[')},
      {"two components with one name", renamed(1, "MirolanStore")},
      {"a line break in a name", renamed(1, "MirolanEngine\n[T] forged line")},
      {"a name too long for its file names", renamed(0, std::string(250, 's'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The backend is restarted with each case's reply so that every request sees only that case.
    backend_.Stop();
    StartBackend(c.reply);
    // The error code is reset first, so the 6 checked below comes from this case's request.
    run().RecordError(0);
    Install engine(config_, run(), std::make_shared<NoticeRecorder>());
    // Only the info request runs, not the whole flow; it must report failure for every case.
    EXPECT_FALSE(engine.RequestCompInfo());
    EXPECT_EQ(run().error_record().error_code, 6);
  }
}

// The start toast comes right after the "start" notice, before the request, and only when the
// command line asked for it; the flow goes on the same either way.
TEST_F(FlowTest, StartToast_AfterTheStartNoticeOnlyWithShowInstallTips) {
  // An empty object as the reply ends the flow with code 6 right after the start notice, which is
  // enough to check where the toast comes.
  StartBackend(json::object());
  for (const bool tips : {false, true}) {
    SCOPED_TRACE(tips);
    config_.show_install_tips_ = tips;
    auto front_end = std::make_shared<NoticeRecorder>();
    std::vector<std::pair<std::wstring, std::wstring>> toasts;
    size_t notices_before_toast = 0;
    Install engine(config_, run(), front_end);
    // The callback records how many notices had arrived when the toast fired; a count of 1 means
    // only "start" came before it.
    engine.SetToast([&](const std::wstring& title, const std::wstring& text) {
      toasts.emplace_back(title, text);
      notices_before_toast = front_end->notices.size();
    });
    EXPECT_EQ(engine.InstallMain(), 6);
    if (!tips) {
      EXPECT_TRUE(toasts.empty());
      continue;
    }
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].first, L"卓岚岚舟坊开始下载");
    EXPECT_EQ(toasts[0].second, L"卓岚岚舟坊将为您在电脑上启动手机软件，请稍候");
    EXPECT_EQ(notices_before_toast, 1u);
    EXPECT_EQ(front_end->States(), (std::vector<std::string>{"start", "error"}));
  }
}

TEST_F(FlowTest, CurlFailsFallbackSucceeds_CodeClearedAndInstallGoesOn) {
  // libcurl refuses an empty body; the fallback transport gets the reply on the second request.
  const json good = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}, "3.0.0.1", "");
  // The replies entry gives the endpoint two answers in turn: first status 200 with an empty body,
  // then the good reply.
  json description = {{"components", {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}},
                      {"replies",
                       {{"/v3/dezod_client_update",
                         {{{"status", 200}, {"body", ""}}, {{"body", good}}}}}}};
  ASSERT_TRUE(backend_.Start(dir_ / "backend", description));
  ScopedEnv api("MIROLAN_API_BASE", backend_.base_url());
  Install engine(config_, run(), std::make_shared<NoticeRecorder>());
  EXPECT_EQ(engine.InstallMain(), 0);
  // After the fallback succeeds, the error code and both detail codes are back at 0, and the curl
  // failure is kept only in the log.
  const ErrorRecord record = run().error_record();
  EXPECT_EQ(record.error_code, 0);
  EXPECT_EQ(record.detail_codes[0], 0);
  EXPECT_EQ(record.detail_codes[1], 0);
  EXPECT_EQ(LogLines("RequestCompInfo"),
            (std::vector<std::string>{"curl post error, httpcode 200, errorcode 0"}));
}

TEST_F(FlowTest, SurgeFailsFallbackDownloadSucceeds) {
  // A server that refuses HEAD and ranges makes the segmented downloader give up; the
  // fallback's plain GET works.
  http_test::HttpTestServer server;
  http_test::Resource resource;
  resource.file_path = (files_ / "MirolanStore.7z").string();
  // Refusing HEAD, ignoring ranges and sending no length makes the segmented downloader fail,
  // while a plain GET still gets the whole file.
  resource.refuse_head = true;
  resource.honour_ranges = false;
  resource.send_content_length = false;
  server.AddResource("/store.7z", resource);
  ASSERT_TRUE(server.Start());
  json reply = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}, "3.0.0.1", "");
  reply["data"]["components"][0]["url"] = server.Url("/store.7z");
  StartBackend(reply);
  Install engine(config_, run(), std::make_shared<NoticeRecorder>());
  const int code = engine.InstallMain();
  const std::vector<std::string> lines = LogLines("DoDownload");
  // Exactly one DoDownload line is logged, for the segmented downloader's failure; rfind with
  // position 0 checks it as a prefix.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines[0].rfind("curl download error, surge code: ", 0), 0u);
  EXPECT_EQ(run().error_record().detail_codes[0], 0);
}

// Download servers that stall, drip or never stop, under short transfer limits: each time the
// downloader gives up with its code, the fallback transport gives up too, and the install ends
// with code 2, leaving no package, data or resume file.
TEST_F(FlowTest, StalledOrEndlessDownloadFallsOverAndEndsWithCode2) {
  // The transfer limits are global, so the current ones are saved here and put back after the
  // loop.
  const http::TransferLimits saved = http::GetTransferLimits();
  // Short limits let each stall or drip end within seconds; the check below allows 30 seconds per
  // case.
  http::SetTransferLimits({.connect_timeout_seconds = 5,
                           .low_speed_bytes = 100,
                           .low_speed_seconds = 1,
                           .request_deadline_seconds = 10,
                           .file_deadline_seconds = 2,
                           .file_info_timeout_seconds = 1});
  test_support::HttpFaultServer faults;
  ASSERT_TRUE(faults.Start());
  struct Case {
    const char* path;
    uint64_t announced_size;
    surge::Result surge_code;
    int32_t fallback_error;
  };
  // Each fault path comes with the size announced for it, the downloader's expected result and the
  // fallback's expected error.
  const Case cases[] = {
      {"/stall", 1000, surge::FETCH_FILE_INFO_FAILED, 12002},
      {"/stall-body", 1000000, surge::SLICE_DOWNLOAD_FAILED, 12002},
      {"/drip", 1000, surge::SLICE_DOWNLOAD_FAILED, 12002},
      {"/endless", 100000, surge::SLICE_DOWNLOAD_FAILED, 223},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    json reply = test_support::CompInfoReply(
        {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}, "3.0.0.1", "");
    reply["data"]["components"][0]["url"] = faults.Url(c.path);
    reply["data"]["components"][0]["size"] = c.announced_size;
    backend_.Stop();
    StartBackend(reply);
    // The error record is cleared before each case so the detail codes checked come from that case
    // alone.
    run().EditErrorRecord([](ErrorRecord& record) { record = ErrorRecord(); });
    Install engine(config_, run(), std::make_shared<NoticeRecorder>());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.InstallMain(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const ErrorRecord record = run().error_record();
    EXPECT_EQ(record.error_code, 2);
    EXPECT_EQ(record.detail_codes[0], c.surge_code);
    EXPECT_EQ(record.detail_codes[1], c.fallback_error);
    EXPECT_FALSE(fs::exists(component_dir_ / "MirolanStore.7z"));
    // Only the endless case checks the resume files, since its bytes have no known size.
    if (std::string(c.path) == "/endless") {
      // Bytes of unknown size cannot be resumed: nothing of them stays.
      EXPECT_FALSE(fs::exists(component_dir_ / "MirolanStore.7z.surge"));
      EXPECT_FALSE(fs::exists(component_dir_ / "MirolanStore.7z.surgeindex"));
    }
  }
  http::SetTransferLimits(saved);
}

// A package that takes long to arrive: served at 64 KiB/s by the test server.
class CancelTest : public FlowTest {
 protected:
  void StartSlowDownload() {
    // 4 MiB served at 64 KiB/s is 4194304 / 65536 = 64 seconds, long enough to cancel while the
    // transfer is under way.
    const std::string content(4 << 20, 'x');
    WriteFile(dir_ / "slow.bin", content);
    http_test::Resource resource;
    resource.file_path = (dir_ / "slow.bin").string();
    resource.rate_limit_bps = 64 << 10;
    server_.AddResource("/slow.7z", resource);
    ASSERT_TRUE(server_.Start());
    json reply = test_support::CompInfoReply(
        {test_support::ComponentEntry("MirolanStore", 1, "3.0.0.1")}, "3.0.0.1", "");
    json& store = reply["data"]["components"][0];
    store["url"] = server_.Url("/slow.7z");
    store["size"] = content.size();
    // The announced size and md5 match the content, so a completed download would pass its checks;
    // only a cancel can stop it.
    store["md5"] = utils::Md5::ToHexLower(utils::Md5::Of(content.data(), content.size()));
    StartBackend(reply);
  }
  // Waits up to 20 seconds for the first GET, then 300 ms more so bytes are moving; returns false
  // if no GET came.
  bool WaitForTransfer() {
    if (!test_support::WaitUntil([&] { return server_.RequestCount("GET") != 0; },
                                 std::chrono::seconds(20))) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  // Shared checks for both cancel routes: code 9, five injected sleeps, the data folder kept, no
  // package and no product key.
  void ExpectCancelledDownload(const Install& engine, int code, size_t sleeps) {
    EXPECT_EQ(code, 9);
    EXPECT_EQ(run().error_code(), 9);
    EXPECT_EQ(sleeps, 5u) << "the file wait ran its course";
    EXPECT_TRUE(fs::exists(component_dir_)) << "the data folder stays";
    EXPECT_FALSE(fs::exists(component_dir_ / "MirolanStore.7z"));
    EXPECT_FALSE(KeyExists(kProductKey));
    EXPECT_EQ(engine.state(), Install::kFinished);
    EXPECT_EQ(LogLines("WaitForFileLanded").size(), 1u);
    const auto lines = LogLines("DoDownload");
    // The message reads lines[0] only when the expectation fails, that is when lines is not empty.
    EXPECT_TRUE(lines.empty()) << "a cancelled run takes no fallback: " << lines[0];
  }

  http_test::HttpTestServer server_;
};

TEST_F(CancelTest, FrontEndCancelDuringDownload_Code9DataKeptNoErrorNotice) {
  StartSlowDownload();
  auto front_end = std::make_shared<NoticeRecorder>();
  auto engine = std::make_unique<Install>(config_, run(), front_end);
  size_t sleeps = 0;
  // The engine's sleep is replaced by a counter, so the file wait takes no real time but its
  // number of rounds can be checked.
  engine->SetSleepForTest([&](auto) { ++sleeps; });
  // Atomic because the worker writes it while the test thread is still running; it is read only
  // after join.
  std::atomic<int> code{-1};
  std::thread worker([&] { code = engine->InstallMain(); });
  ASSERT_TRUE(WaitForTransfer());
  // The shared cancelled_ flag is set along with the engine's Cancel, and the store-message test
  // checks that its route sets the same flag.
  run().cancelled_ = true;
  engine->Cancel();
  worker.join();
  ExpectCancelledDownload(*engine, code, sleeps);
  EXPECT_EQ(front_end->States(), (std::vector<std::string>{"start"}))
      << "nothing after the cancel, download notices aside";
}

TEST_F(CancelTest, StoreControlMessageCode3_CancelsThroughTheFrontEnd) {
  StartSlowDownload();
  // The silent front end is given ownership of the engine by SetEngine; raw stays usable while
  // front_end holds it.
  auto front_end = std::make_shared<InstallSilent>(config_);
  auto engine = std::make_unique<Install>(config_, run(), front_end);
  Install* const raw = engine.get();
  size_t sleeps = 0;
  raw->SetSleepForTest([&](auto) { ++sleeps; });
  front_end->SetEngine(std::move(engine));
  std::thread worker([&] { front_end->Exec(); });
  ASSERT_TRUE(WaitForTransfer());
  // The control packet is dispatched straight to the IPC handler as if it had been received,
  // carrying code 3.
  auto packet = std::make_shared<ipc::IpcPacket>();
  packet->from = 10001;
  packet->to = ipc::IpcManager::Instance().own_client_id_;
  packet->to_process_id = 0;
  packet->msg_id = 50002;
  packet->data = {{"code", 3}};
  ipc::IpcManager::Instance().msg_handler_->Dispatch(packet);
  worker.join();
  EXPECT_TRUE(run().cancelled_.load());
  ExpectCancelledDownload(*raw, run().error_code(), sleeps);
}

TEST_F(CancelTest, PauseSilencesProgressAndResumeBringsItBack) {
  StartSlowDownload();
  auto front_end = std::make_shared<NoticeRecorder>();
  Install engine(config_, run(), front_end);
  engine.SetSleepForTest([](auto) {});
  // Pausing before InstallMain has started a downloader has no effect, and the download still
  // starts below.
  engine.Pause();  // no downloader yet: nothing
  std::thread worker([&] { engine.InstallMain(); });
  ASSERT_TRUE(WaitForTransfer());
  auto count = [&] {
    std::lock_guard lock(front_end->mutex);
    return front_end->notices.size();
  };
  engine.Pause();
  // Waiting 700 ms lets a tick already in progress deliver its notice before the paused count is
  // taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a tick under way ends
  const size_t paused = count();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(count(), paused) << "no notice while paused";
  engine.Resume();
  EXPECT_TRUE(test_support::WaitUntil([&] { return count() > paused; }, std::chrono::seconds(5)))
      << "notices again after the resume";
  // The download would otherwise run about a minute, so the test cancels to end the worker.
  run().cancelled_ = true;
  engine.Cancel();
  worker.join();
}

class RegistryStepsTest : public MachineTest {};

TEST_F(RegistryStepsTest, PreAndPostRegistryWriteTheProductValues) {
  config_.install_dir_ = L"/opt/inst";
  run().set_main_version("1.2.3.4");
  run().set_experiment_id("ex");
  // A null front end is enough because these steps only write the registry.
  Install engine(config_, run(), nullptr);
  ASSERT_TRUE(engine.SetPreRegistry());
  ASSERT_TRUE(engine.SetPostRegistry());
  auto read = [](const wchar_t* name) {
    return utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, kProductKey, name, L"<none>");
  };
  EXPECT_EQ(read(L"InstallPath"), L"/opt/inst");
  EXPECT_EQ(read(L"MirolanData"), config_.data_dir_);
  EXPECT_EQ(read(L"Version"), L"1.2.3.4");
  EXPECT_EQ(read(L"ExperimentId"), L"ex");

  // Once writes to the key are denied, both steps must report failure instead of carrying on.
  ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, true), 0);
  EXPECT_FALSE(engine.SetPreRegistry());
  EXPECT_FALSE(engine.SetPostRegistry());
}

TEST_F(RegistryStepsTest, UninstallEntryWritesFiveValuesAndReportsDenial) {
  // A static call writing five values under the uninstall key named by its first argument.
  ASSERT_TRUE(Install::WriteUninstallEntry(L"Mirolan", L"C:/u.exe", L"C:/i.ico", L"名", L"9.9",
                                           L"Pub"));
  auto read = [](const wchar_t* name) {
    return utils::ReadRegString(platform::HKEY_LOCAL_MACHINE, kUninstallKey, name, L"<none>");
  };
  EXPECT_EQ(read(L"UninstallString"), L"C:/u.exe");
  EXPECT_EQ(read(L"DisplayIcon"), L"C:/i.ico");
  EXPECT_EQ(read(L"DisplayName"), L"名");
  EXPECT_EQ(read(L"DisplayVersion"), L"9.9");
  EXPECT_EQ(read(L"Publisher"), L"Pub");
  ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kUninstallKey, true), 0);
  EXPECT_FALSE(Install::WriteUninstallEntry(L"Mirolan", L"a", L"b", L"c", L"d", L"e"));
}

TEST_F(RegistryStepsTest, StoreSwitchesFollowAutoStart) {
  Install engine(config_, run(), nullptr);
  // 0, 1 and 7: any nonzero value gives 1 in both switches, and 0 gives 0.
  for (int auto_start : {0, 1, 7}) {
    config_.auto_start_market_ = auto_start;
    // The same engine is reused, so each call has to read auto_start_market_ from config_ again.
    engine.WriteStoreSwitches();
    for (const wchar_t* name : {L"MirolanAutoStartSwitch", L"AppStoreAutoStartSwitch"}) {
      EXPECT_EQ(env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kStoreSettingsKey, name),
                auto_start != 0 ? 1u : 0u);
    }
  }
}

TEST_F(RegistryStepsTest, OemCounter_OncePerCounterAndOnlyNewBits) {
  auto stored = [] {
    return env::ReadRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter");
  };
  {
    // The first Mark stores bit 1; after the value is reset to 0, later marks on the same counter,
    // whatever their name, write nothing.
    OemCounter counter;
    counter.Mark("qzp");
    EXPECT_EQ(stored(), 1u);
    ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter", 0));
    counter.Mark("qzp");
    counter.Mark("kwy");
    EXPECT_EQ(stored(), 0u) << "a second call does nothing, whatever its name";
  }
  {
    // The stored 2 keeps its bit and gains the one for "zazizi", giving 10, so existing bits are
    // never cleared.
    ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter", 2));
    OemCounter counter;
    counter.Mark("zazizi");
    EXPECT_EQ(stored(), 10u);
  }
  {
    // A value of another type counts as 0.
    ASSERT_TRUE(utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter",
                                      L"15"));
    OemCounter counter;
    counter.Mark("pemo");
    EXPECT_EQ(stored(), 4u);
  }
  {
    ASSERT_TRUE(utils::WriteRegQword(platform::HKEY_LOCAL_MACHINE, kProductKey, L"OemCounter", 5));
    OemCounter counter;
    // An unknown name writes nothing and closes this counter, so "kwy" after it also leaves 5.
    counter.Mark("unknown");
    counter.Mark("kwy");
    EXPECT_EQ(stored(), 5u) << "an unknown name closes the counter too";
  }
  {
    // The bit is there: nothing is written (a denied key would make a write fail loudly).
    ASSERT_EQ(platform::RegDenyWrites(platform::HKEY_LOCAL_MACHINE, kProductKey, true), 0);
    OemCounter counter;
    counter.Mark("qzp");
    EXPECT_EQ(stored(), 5u);
  }
}

}  // namespace
}  // namespace impl_test
