// The store stand-ins as programs: what they record for each start, where, and how long they
// stay.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/ipc/ipc.h"
#include "common/ipc/shm/channel.h"
#include "platform/kernel/root_objects.h"
#include "platform/process/process.h"
#include "tests/support/test_util/installer_channel.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/wait_until.h"
#include "tools/mirolan-store/start_record.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses each line of a JSON Lines file into a record; a file that does not exist yields no
// records.
std::vector<json> Records(const fs::path& file) {
  std::vector<json> records;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

class StoreStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    record_ = dir_ / "starts.jsonl";
  }

  // Starts `program` with `args` and the given extra environment entries.
  platform::Process Start(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    // The child inherits this process's environment minus every MIROLAN_STORE_ entry, so only the
    // entries a test passes reach it, and those go last.
    platform::LaunchOptions options;
    options.program = program;
    options.arguments = args;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("MIROLAN_STORE_", 0) != 0) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    options.environment = environment;
    platform::Process process;
    // Start returns 0 on success. A failed start is reported, but the process object is still
    // returned.
    EXPECT_EQ(process.Start(options), 0u);
    return process;
  }
  uint32_t Run(const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    platform::Process process = Start(program, args, env);
    EXPECT_TRUE(process.Wait());
    // 999 stands in when ExitCode gives none, so it never equals an expected code.
    return process.ExitCode().value_or(999);
  }
  std::string RecordEnv() const { return "MIROLAN_STORE_RECORD=" + record_.string(); }

  test_support::TempDir folder_{"mirolan-store"};  // removed last
  fs::path dir_;
  fs::path record_;
};

// The line holds argv, pid and program in that order, keeps empty arguments, escapes quotes and
// ends with a newline. Bytes that are not UTF-8 become U+FFFD.
TEST(StartRecord, LineFormat) {
  EXPECT_EQ(store_standin::StartRecordLine("MirolanStore.exe", 42,
                                           {"/x/MirolanStore.exe", "--from", "1002", "", "a\"b"}),
            R"({"argv":["/x/MirolanStore.exe","--from","1002","","a\"b"],"pid":42,)"
            R"("program":"MirolanStore.exe"})"
            "\n");
  EXPECT_NE(store_standin::StartRecordLine("p", 1, {"bad\xff"}).find("bad\xef\xbf\xbd"),
            std::string::npos);
}

TEST_F(StoreStandinTest, RecordsEveryArgumentOfEachStart) {
  // Arguments with '&', '%', '=' and an empty one must come back unchanged.
  const std::vector<std::string> args = {"--from", "1002", "--pseudo-protocol",
                                         "mirolan://x?a=1&b=%20", "--silent", ""};
  ASSERT_EQ(Run(MIROLAN_STORE_STANDIN, args, {RecordEnv()}), 0u);
  ASSERT_EQ(Run(MIROLAN_LAUNCHER_STANDIN, {"mirolan://y"}, {RecordEnv()}), 0u);
  const std::vector<json> records = Records(record_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("program"), "MirolanStore.exe");
  std::vector<std::string> argv = records[0].at("argv");
  // argv's first entry is the program path, so it is dropped before comparing.
  argv.erase(argv.begin());
  EXPECT_EQ(argv, args);
  EXPECT_GT(records[0].at("pid").get<long>(), 0);
  EXPECT_EQ(records[1].at("program"), "MirolanLauncher.exe");
  EXPECT_EQ(records[1].at("argv").back(), "mirolan://y");
}

TEST_F(StoreStandinTest, WithoutTheSettingTheRecordLiesBesideTheProgram) {
  const fs::path copy = dir_ / "app" / "MirolanStore.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(MIROLAN_STORE_STANDIN, copy);
  // An empty MIROLAN_STORE_RECORD puts the record beside the program as <program>.starts.jsonl.
  // Copying the program keeps that file in the test's folder.
  ASSERT_EQ(Run(copy, {"a"}, {"MIROLAN_STORE_RECORD="}), 0u);
  const std::vector<json> records = Records(dir_ / "app" / "MirolanStore.exe.starts.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("argv").back(), "a");
}

TEST_F(StoreStandinTest, ConcurrentStartsNeverMixTheirLines) {
  std::vector<platform::Process> starts;
  for (int i = 0; i < 16; ++i) {
    // Sixteen starts at once, each with its index and a 3000-character argument. Interleaved
    // writes would show up as lines that fail to parse or as lost indexes.
    starts.push_back(Start(MIROLAN_STORE_STANDIN, {std::to_string(i), std::string(3000, 'x')},
                           {RecordEnv()}));
  }
  for (platform::Process& p : starts) EXPECT_TRUE(p.Wait());
  const std::vector<json> records = Records(record_);
  ASSERT_EQ(records.size(), 16u);
  std::set<std::string> seen;
  // argv[1] is the index each start was given. Sixteen distinct indexes mean no line was lost or
  // merged.
  for (const json& r : records) seen.insert(r.at("argv").at(1).get<std::string>());
  EXPECT_EQ(seen.size(), 16u);
}

TEST_F(StoreStandinTest, StaysRunningOnRequestUntilSignalled) {
  platform::Process store =
      Start(MIROLAN_STORE_STANDIN, {}, {RecordEnv(), "MIROLAN_STORE_STAY_MS=forever"});
  EXPECT_TRUE(test_support::WaitUntil([&] { return Records(record_).size() == 1; }))
      << "recorded before staying";
  EXPECT_FALSE(store.Wait(std::chrono::milliseconds(300))) << "it must still run";
  store.Kill(SIGTERM);
  EXPECT_TRUE(store.Wait(std::chrono::seconds(10)));

  platform::Process brief =
      Start(MIROLAN_STORE_STANDIN, {}, {RecordEnv(), "MIROLAN_STORE_STAY_MS=50"});
  EXPECT_TRUE(brief.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(brief.ExitCode(), 0u);
}

TEST_F(StoreStandinTest, UnwritableRecordExitsWithOne) {
  EXPECT_EQ(Run(MIROLAN_STORE_STANDIN, {},
                {"MIROLAN_STORE_RECORD=" + (dir_ / "no" / "such" / "dir" / "r").string()}),
            1u);
}

TEST_F(StoreStandinTest, HelpPrintsUsageAndRecordsNothing) {
  // --help exits 0 and creates no record file.
  EXPECT_EQ(Run(MIROLAN_STORE_STANDIN, {"--help"}, {RecordEnv()}), 0u);
  EXPECT_FALSE(fs::exists(record_));
}

// The stand-in as an IPC peer, in a machine root of the test's own (so its channels are the
// test's own): what it records, how it answers a query, and its script.
class StorePeerTest : public StoreStandinTest {
 protected:
  void SetUp() override {
    StoreStandinTest::SetUp();
    // A machine root inside the test folder gives the store channels that no other run shares.
    root_.emplace(dir_ / "root");
    // The test's own client id, which the store records as the sender of each packet.
    ipc::IpcManager::Instance().own_client_id_ = 10008;
  }
  void TearDown() override {
    // On failure, prints the store's message record to help explain it.
    if (HasFailure()) {
      std::ifstream in(MessageRecord());
      std::cerr << in.rdbuf();
    }
    // A store with no exit code yet is still running. It is stopped before the root is dropped.
    if (store_.valid() && !store_.ExitCode()) {
      store_.Kill(SIGTERM);
      store_.Wait();
    }
    root_.reset();
    StoreStandinTest::TearDown();
  }

  // The store always records into the test folder and stays until stopped. A test's extra entries
  // come first.
  void StartStore(std::vector<std::string> env = {}) {
    env.push_back(RecordEnv());
    env.push_back("MIROLAN_STORE_STAY_MS=forever");
    store_ = Start(MIROLAN_STORE_STANDIN, {}, env);
  }
  // The file the store writes its message records to, beside starts.jsonl.
  fs::path MessageRecord() const { return dir_ / "starts.ipc.jsonl"; }

  // Sends until the store listens (it joins its channels as it starts).
  bool SendToStore(std::shared_ptr<ipc::IpcPacket> packet, bool global) {
    return test_support::WaitUntil([&] { return ipc::Send(packet, global); });
  }

  std::optional<test_support::ScopedMachineRoot> root_;
  platform::Process store_;
};

TEST_F(StorePeerTest, RecordsWhatItReceivesOnEachOfItsChannels) {
  StartStore();
  // Addressed to client 10001, the packet arrives on the AppStore channel; addressed to 20001, on
  // RezozAde. The last argument chooses global or local delivery, which the record keeps.
  ASSERT_TRUE(SendToStore(ipc::MakePacket(10001, 10003, {{"content", "mirolan://a"}}, true), true));
  ASSERT_TRUE(SendToStore(ipc::MakePacket(20001, 80001, {{"pkgname", "com.a"}}, false), false));
  ASSERT_TRUE(test_support::WaitUntil([&] { return Records(MessageRecord()).size() == 2; }));
  // Each channel has a receive task of its own: the lines may come in either order.
  std::vector<json> lines = Records(MessageRecord());
  std::sort(lines.begin(), lines.end(),
            [](const json& a, const json& b) { return a.at("channel") < b.at("channel"); });
  EXPECT_EQ(lines[0].at("channel"), "AppStore");
  EXPECT_EQ(lines[0].at("global"), true);
  EXPECT_EQ(lines[0].at("packet").at("msg_id"), 10003);
  EXPECT_EQ(lines[0].at("packet").at("data"), json({{"content", "mirolan://a"}}));
  EXPECT_EQ(lines[0].at("packet").at("from"), 10008);
  EXPECT_EQ(lines[1].at("channel"), "RezozAde");
  EXPECT_EQ(lines[1].at("global"), false);
  EXPECT_EQ(lines[1].at("packet").at("data").at("pkgname"), "com.a");
}

TEST_F(StorePeerTest, AnswersAQueryOnItsResponseChannel) {
  StartStore();
  // The answer goes where the asker's elevation says it listens (the packet's "uac").
  ipc::handle_t answers = nullptr;
  ASSERT_TRUE(ipc::connect(answers, "TestAnswers", test_support::InstallerListensGlobally(),
                           ipc::kReceiver));
  auto query = ipc::MakePacket(10001, 1, {{"query_id", 5}, {"data", {{"q", 1}}}}, false);
  // The store sends its answer to this channel by name.
  query->response_channel = "TestAnswers";
  ASSERT_TRUE(SendToStore(query, true));
  const ipc::buffer answer = ipc::recv(answers, 10000);
  ASSERT_FALSE(answer.empty());
  // The answer may carry trailing NUL bytes; only the text before the first one is JSON.
  const json reply = json::parse(answer.view().substr(0, answer.view().find('\0')));
  EXPECT_EQ(reply.at("client"), "AppStore");
  EXPECT_EQ(reply.at("query_id"), 5);
  EXPECT_EQ(reply.at("data"), json({{"q", 1}}));
  EXPECT_EQ(reply.at("pid"), store_.pid());
  ipc::destroy(answers);
}

// Stopped while it listens, the stand-in gives back its channels' objects before the signal
// ends it: nothing of the root stays in /dev/shm.
TEST_F(StorePeerTest, StoppedItLeavesNoObjectBehind) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    StartStore();
    // Listening on its four channels once the objects stop coming.
    size_t seen = 0;
    // The objects have settled when the count is nonzero and equals the count from the poll 300 ms
    // earlier.
    ASSERT_TRUE(test_support::WaitUntil([&] {
      const size_t now = platform::ObjectFilesOfRoot(root_->root()).size();
      const bool settled = now > 0 && now == seen;
      seen = now;
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return settled;
    }));
    store_.Kill(signal);
    ASSERT_TRUE(store_.Wait(std::chrono::seconds(10)));
    // The signal itself ended the process, after the process gave back its objects.
    EXPECT_EQ(store_.TermSignal(), signal);
    EXPECT_EQ(platform::ObjectFilesOfRoot(root_->root()), std::vector<std::string>{});
    // Cleared so that neither TearDown nor the next round signals a finished process.
    store_ = platform::Process();
  }
}

// The script's 50002 waits for an 80001 and then comes from the store (client 10001) to the
// installer's channel.
TEST_F(StorePeerTest, PlaysItsScriptInOrder) {
  const fs::path script = dir_ / "script.jsonl";
  // The blank line between steps is skipped. on_msg makes the second step wait for an 80001.
  std::ofstream(script) << R"({"msg_id":50001,"data":{"state":"downloading","progress":"10"}})"
                        << "\n\n"
                        << R"({"msg_id":50002,"data":{"code":3},"on_msg":80001})" << "\n";
  // Where an installer of this user listens, as the stand-in sends by default.
  ipc::handle_t installer = nullptr;
  // Connected before the store starts, so the first step has a receiver.
  ASSERT_TRUE(ipc::connect(installer, "Installer", test_support::InstallerListensGlobally(),
                           ipc::kReceiver));
  StartStore({"MIROLAN_STORE_IPC_SCRIPT=" + script.string()});

  const ipc::buffer first = ipc::recv(installer, 10000);
  ASSERT_FALSE(first.empty());
  const auto progress = ipc::ParseReceived(first.view());
  EXPECT_EQ(progress->msg_id, 50001);
  EXPECT_EQ(progress->from, 10001);
  // 10008 is the test's own client id, set in SetUp.
  EXPECT_EQ(progress->to, 10008);
  EXPECT_EQ(progress->data.at("progress"), "10");

  // Nothing may arrive within 300 ms, because the 80001 has not been sent yet.
  EXPECT_TRUE(ipc::recv(installer, 300).empty()) << "the second step waits for an 80001";
  ASSERT_TRUE(SendToStore(ipc::MakePacket(20001, 80001, json::object(), false), true));
  const ipc::buffer second = ipc::recv(installer, 10000);
  ASSERT_FALSE(second.empty());
  const auto control = ipc::ParseReceived(second.view());
  EXPECT_EQ(control->msg_id, 50002);
  EXPECT_EQ(control->from, 10001);
  EXPECT_EQ(control->data, json({{"code", 3}}));
  ipc::destroy(installer);

  // What it sent is in its record too.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    const auto lines = Records(MessageRecord());
    return std::count_if(lines.begin(), lines.end(),
                         [](const json& l) { return l.value("sent", false); }) == 2;
  }));
}

}  // namespace
