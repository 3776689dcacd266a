// MirolanInstaller.exe's self-update at start-up, against the real mirolan-backend (plain and
// TLS) in a fresh machine root per test: a newer installer offered by the policy service is
// downloaded and started with exactly its one switch, and this installer leaves with 0; every
// other answer lets start-up go on.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/root_objects.h"
#include "tests/src/boot/install_log.h"
#include "tests/src/boot/installer_process.h"
#include "tests/src/tool/policy_reply.h"
#include "tests/src/tool/store_record.h"
#include "tests/support/backend_process/backend_process.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_certs/test_certs.h"
#include "tests/support/test_util/process_state.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/watched_process.h"

namespace boot_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tool_test::kClosedBase;
using tool_test::kPolicyPath;
using tool_test::PolicyReply;

class BootSelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    fs::create_directories(root());
    fs::create_directories(tmp());
    objects_.emplace(root());
    // The reporting service stays up while the policy service comes and goes.
    ASSERT_TRUE(receiver_.Start(dir_ / "receiver-0", json::object()));
    fs::create_directories(backend_root() / "files");
    fs::copy_file(MIROLAN_STORE_STANDIN, backend_root() / "files" / "newer.exe");
  }
  void TearDown() override {
    backend_.Stop();
    receiver_.Stop();
    objects_.reset();
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path backend_root() const { return dir_ / "backend"; }
  fs::path record() const { return dir_ / "starts.jsonl"; }
  fs::path log_file() const { return tmp() / "Zorvane" / "Mirolan" / "mirolan_install.log"; }

  void StartBackend(const json& policy, bool tls = false) {
    json description;
    description["replies"][kPolicyPath] = policy;
    std::vector<std::string> args;
    if (tls) {
      certs_ = test_support::MakeTestCerts(dir_ / "certs");
      args = {"--tls-cert", certs_.server_cert, "--tls-key", certs_.server_key};
    }
    ASSERT_TRUE(backend_.Start(backend_root(), description, args));
  }

  // A fresh machine, temporary folder, request log, start record and reporting service for the
  // next case. A run that ended without the answer to its last frame (a slow receiver) has that
  // frame logged late: the old receiver takes it, not the next case's.
  void StartOver() {
    backend_.Stop();
    receiver_.Stop();
    for (const fs::path& path : {root(), tmp(), backend_root() / "requests.jsonl", record()}) {
      fs::remove_all(path);
    }
    fs::create_directories(root());
    fs::create_directories(tmp());
    ASSERT_TRUE(receiver_.Start(dir_ / ("receiver-" + std::to_string(++cases_)), json::object()));
  }

  ExitStatus RunInstaller(std::vector<std::string> args,
                          std::map<std::string, std::string> extra = {}) {
    ChildProgram child;
    if (!StartInstaller(child, std::move(args), std::move(extra))) return {};
    return child.Wait(std::chrono::seconds(120));
  }

  // Starts the installer (`prefix` runs it, as nohup does).
  bool StartInstaller(ChildProgram& child, std::vector<std::string> args,
                      std::map<std::string, std::string> extra = {},
                      std::vector<std::string> prefix = {}) {
    std::map<std::string, std::string> env = {
        {"MIROLAN_ROOT", root().string()},
        {"TMPDIR", tmp().string()},
        {"MIROLAN_API_BASE", backend_.running() ? backend_.base_url() : kClosedBase},
        {"MIROLAN_API_TEST_BASE", kClosedBase},
        {"MIROLAN_CA_BUNDLE", certs_.ca_cert},
        {"MIROLAN_ALLOW_INSECURE_HTTP", ""},
        {"MIROLAN_STORE_RECORD", record().string()},
    };
    env.merge(receiver_.ReportEnv());
    for (auto& [name, value] : extra) env[name] = value;
    args.insert(args.begin(), MIROLAN_INSTALLER);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    return child.Start(args, env, dir_ / "stderr");
  }

  // The self-update's folders ("mirolan-update-*") in the temporary folder.
  std::vector<fs::path> UpdateFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(tmp())) {
      if (entry.path().filename().string().rfind("mirolan-update-", 0) == 0) {
        folders.push_back(entry.path());
      }
    }
    return folders;
  }

  // What the last run wrote to its standard error (a checker's report, say).
  std::string Stderr() const { return ReadText(dir_ / "stderr"); }

  // Each event of the run once: a frame whose answer came too late is sent again, and the
  // receiver logs it twice ("log_id" tells the copies).
  std::vector<json> Events(const std::string& name) {
    std::vector<json> events;
    std::set<std::string> ids;
    for (json& event : receiver_.ReceivedEvents(name)) {
      if (ids.insert(event["params"].value("log_id", std::string())).second) {
        events.push_back(std::move(event));
      }
    }
    return events;
  }

  // (update_step, result) of every "installer_update" event.
  std::vector<std::pair<std::string, std::string>> UpdateSteps() {
    std::vector<std::pair<std::string, std::string>> steps;
    for (const json& event : Events("installer_update")) {
      steps.emplace_back(event.at("params").at("update_step"), event.at("params").at("result"));
    }
    // The earliest events reach the client from threads of their own, in no fixed order.
    std::sort(steps.begin(), steps.end());
    return steps;
  }

  std::vector<json> Starts() const { return tool_test::StoreRecords(record()); }

  size_t RequestCount(const std::string& path) const {
    size_t count = 0;
    for (const json& request : backend_.Requests()) count += request.value("path", "") == path;
    return count;
  }

  std::vector<std::string> LogLines() const { return boot_test::LogLinesOf(log_file()); }

  test_support::TempDir folder_{"mirolan-boot-update"};  // removed last
  fs::path dir_;
  std::optional<test_support::RootObjectsGuard> objects_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
  test_support::BackendProcess receiver_{MIROLAN_BACKEND_BIN};
  int cases_ = 0;  // the receivers StartOver started
  test_support::TestCerts certs_;
};

TEST_F(BootSelfUpdateTest, NewerInstaller_StartsWithExactlyItsSwitchAndThisOneExitsZero) {
  struct Case {
    const char* name;
    bool tls;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"https", true, {}},
      {"loopback http with the setting", false, {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBackend(PolicyReply(1, "{base}/files/newer.exe"), c.tls);
    const ExitStatus status =
        RunInstaller({"--mode=2", "--full-install=1", "--client-type=4"}, c.env);
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);

    ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
    const std::vector<json> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    const std::vector<std::string> argv = starts[0].at("argv");
    ASSERT_EQ(argv.size(), 3u) << starts[0].dump();
    EXPECT_EQ(argv[1], "--disable-self-update");
    EXPECT_EQ(argv[2], "1");
    const fs::path program = argv[0];
    EXPECT_EQ(program.parent_path().parent_path(), tmp());
    EXPECT_EQ(program.parent_path().filename().string().rfind("mirolan-update-", 0), 0u);
    EXPECT_EQ(program.filename().string().rfind("mirolan_installer_", 0), 0u);

    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Initialize: self update, exit...");
    EXPECT_EQ(lines[lines.size() - 2], " log end");
    EXPECT_EQ(UpdateSteps(), (std::vector<std::pair<std::string, std::string>>{
                                 {"0", "1"}, {"1", "1"}}));
    EXPECT_TRUE(Events("env_status").empty()) << "start-up ended before the run";
    EXPECT_EQ(RequestCount(kPolicyPath), 1u);
    EXPECT_EQ(RequestCount("/v3/dezod_client_update"), 0u) << "no install was started";

    ASSERT_NO_FATAL_FAILURE(StartOver());
  }
}

TEST_F(BootSelfUpdateTest, NoNewerInstaller_StartUpGoesOn) {
  struct Case {
    const char* name;
    bool backend;  // false: the policy service cannot be reached
    json policy;
    std::map<std::string, std::string> env;
    std::vector<std::pair<std::string, std::string>> steps;
    const char* log;  // a line the log must hold
  };
  const std::vector<Case> cases = {
      {"no update wanted", true, PolicyReply(0, "{base}/files/newer.exe"), {}, {}, nullptr},
      {"service unreachable", false, json(), {}, {}, "IsNeedSelfUpdate: http request fail, "},
      {"download fails", true, PolicyReply(1, "{base}/files/missing.exe"),
       {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"}}, {{"0", "1"}, {"1", "0"}},
       "Update: http download fail, error_code: 0, http_code: 404"},
      {"plain http without the setting", true, PolicyReply(1, "{base}/files/newer.exe"), {},
       {{"0", "1"}, {"1", "0"}}, "Update: refused insecure download url: "},
      {"downloaded file is no program", true, PolicyReply(1, "{base}/files/junk.exe"),
       {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"}}, {{"0", "1"}, {"1", "0"}}, nullptr},
  };
  std::ofstream(backend_root() / "files" / "junk.exe") << "not a program";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.backend) StartBackend(c.policy);
    const ExitStatus status = RunInstaller({"--mode=2"}, c.env);
    ASSERT_TRUE(status.exited);
    EXPECT_TRUE(Starts().empty()) << "no newer installer ran";
    EXPECT_EQ(UpdateSteps(), c.steps);
    EXPECT_EQ(Events("env_status").size(), 1u) << "start-up went on to the run\n" << Stderr();
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Initialize: self update, exit..."), 0);
    if (c.log != nullptr) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(c.log, 0) == 0;
      })) << c.log;
    }
    EXPECT_TRUE(UpdateFolders().empty()) << "a download that is not run is not kept";

    ASSERT_NO_FATAL_FAILURE(StartOver());
  }
}

TEST_F(BootSelfUpdateTest, DisabledSelfUpdateIsNotAsked) {
  StartBackend(PolicyReply(1, "{base}/files/newer.exe"));
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"},
                                         {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"}});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(RequestCount(kPolicyPath), 0u);
  EXPECT_TRUE(UpdateSteps().empty());
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(Events("env_status").size(), 1u);
}

// The newer installer carries the run on: it keeps the installer's standard streams (what it
// says reaches the same place), and it gets the signal state the installer was started with
// (under nohup SIGHUP stays ignored; SIGPIPE, which the installer ignores for itself, does not).
// It runs from its download folder, which later runs keep while it runs and remove once it ended.
TEST_F(BootSelfUpdateTest, NewerInstaller_CarriesTheRunOnFromAFolderKeptWhileItRuns) {
  StartBackend(PolicyReply(1, "{base}/files/newer.exe"));
  const std::map<std::string, std::string> env = {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"},
                                                  {"MIROLAN_STORE_STAY_MS", "forever"}};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, {"--mode=2"}, env, {"/usr/bin/nohup"}));
  const ExitStatus status = installer.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
  const pid_t pid = Starts()[0].at("pid").get<pid_t>();
  test_support::WatchedProcess newer(pid);
  ASSERT_TRUE(newer.valid()) << "the newer installer stays";
  EXPECT_EQ(test_support::DescriptorTarget(pid, 2), (dir_ / "stderr").string());
  const std::optional<test_support::ProcessSignals> signals = test_support::ReadProcessSignals(pid);
  ASSERT_TRUE(signals);
  EXPECT_NE(signals->ignored & test_support::SignalBit(SIGHUP), 0u) << std::hex << signals->ignored;
  EXPECT_EQ(signals->ignored & test_support::SignalBit(SIGPIPE), 0u) << std::hex << signals->ignored;

  ASSERT_EQ(UpdateFolders().size(), 1u);
  const fs::path folder = UpdateFolders()[0];
  RunInstaller({"--mode=2", "--disable-self-update=1"});
  EXPECT_TRUE(fs::exists(folder)) << "removed while the newer installer runs from it";
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(newer.Ended(std::chrono::seconds(10)));
  RunInstaller({"--mode=2", "--disable-self-update=1"});
  EXPECT_FALSE(fs::exists(folder)) << "the finished self-update's folder is kept";
}

// The state (the third field of /proc/PID/stat: 'T' when stopped), 0 when it cannot be read.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// A stop that comes right after the newer installer started is passed on to it: the newer
// installer ends in order by that signal, the installer waits for it, says so, shuts down in
// order and ends by the signal. The installer is held at that moment: the newer installer is a
// script that stops the installer that started it (with builtins only, while the installer's
// end waits for its reports to the receiver, which the test holds meanwhile), then becomes the
// staying stand-in. (A stop before the start refuses the start: the self-update's download tests
// and the process layer's tests.)
TEST_F(BootSelfUpdateTest, StopRightAfterTheNewerInstallerStarted_IsPassedOnToIt) {
  std::ofstream(backend_root() / "files" / "held.exe")
      << "#!/bin/sh\n"
         "read -r starter < /proc/$PPID/comm\n"
         "if [ \"$starter\" = MirolanInstalle ]; then kill -STOP $PPID; fi\n"
         "exec '" + (backend_root() / "files" / "newer.exe").string() + "' \"$@\"\n";
  StartBackend(PolicyReply(1, "{base}/files/held.exe"));
  ASSERT_EQ(::kill(receiver_.pid(), SIGSTOP), 0);
  struct Resumed {
    pid_t pid;
    ~Resumed() { ::kill(pid, SIGCONT); }
  } receiver_resumed{receiver_.pid()};
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, {"--mode=2"},
                             {{"MIROLAN_ALLOW_INSECURE_HTTP", "1"},
                              {"MIROLAN_STORE_STAY_MS", "forever"}}));
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty() && ProcessState(installer.pid()) == 'T'; },
                        std::chrono::seconds(60)))
      << Stderr();
  ::kill(receiver_.pid(), SIGCONT);
  const pid_t pid = Starts()[0].at("pid").get<pid_t>();
  test_support::WatchedProcess newer(pid);
  ASSERT_TRUE(newer.valid());
  installer.Kill(SIGTERM);
  installer.Kill(SIGCONT);
  const ExitStatus status = installer.Wait(std::chrono::seconds(60));
  EXPECT_FALSE(status.exited) << Stderr();
  EXPECT_EQ(status.code, SIGTERM) << Stderr();
  EXPECT_TRUE(newer.Ended(std::chrono::milliseconds(0))) << "the newer installer runs on";
  const std::string said = Stderr();
  EXPECT_NE(said.find("MirolanInstaller.exe: the newer installer (pid " + std::to_string(pid) +
                      ") had started; the stop was passed on to it, and it ended by SIGTERM\n"),
            std::string::npos)
      << said;
  EXPECT_TRUE(said.ends_with("MirolanInstaller.exe: stopped by SIGTERM; the installer shut down "
                             "in order\n"))
      << said;
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Initialize: self update, exit..."), lines.end());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " log end");
  EXPECT_EQ(platform::ObjectFilesOfRoot(root()), std::vector<std::string>{})
      << "the newer installer gave its objects back";
}

}  // namespace
}  // namespace boot_test