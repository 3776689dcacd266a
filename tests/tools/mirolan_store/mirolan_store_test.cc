// The store stand-ins as programs: what they record for each start, where, and how long they
// stay.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "tools/mirolan-store/start_record.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> Records(const fs::path& file) {
  std::vector<json> records;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  return records;
}

class StoreStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirolan-store-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    record_ = dir_ / "starts.jsonl";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts `program` with `args` and the given extra environment entries.
  platform::Process Start(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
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
    EXPECT_EQ(process.Start(options), 0u);
    return process;
  }
  uint32_t Run(const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    platform::Process process = Start(program, args, env);
    EXPECT_TRUE(process.Wait());
    return process.ExitCode().value_or(999);
  }
  std::string RecordEnv() const { return "MIROLAN_STORE_RECORD=" + record_.string(); }

  fs::path dir_;
  fs::path record_;
};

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
  const std::vector<std::string> args = {"--from", "1002", "--pseudo-protocol",
                                         "mirolan://x?a=1&b=%20", "--silent", ""};
  ASSERT_EQ(Run(MIROLAN_STORE_STANDIN, args, {RecordEnv()}), 0u);
  ASSERT_EQ(Run(MIROLAN_LAUNCHER_STANDIN, {"mirolan://y"}, {RecordEnv()}), 0u);
  const std::vector<json> records = Records(record_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("program"), "MirolanStore.exe");
  std::vector<std::string> argv = records[0].at("argv");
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
  ASSERT_EQ(Run(copy, {"a"}, {"MIROLAN_STORE_RECORD="}), 0u);
  const std::vector<json> records = Records(dir_ / "app" / "MirolanStore.exe.starts.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("argv").back(), "a");
}

TEST_F(StoreStandinTest, ConcurrentStartsNeverMixTheirLines) {
  std::vector<platform::Process> starts;
  for (int i = 0; i < 16; ++i) {
    starts.push_back(Start(MIROLAN_STORE_STANDIN, {std::to_string(i), std::string(3000, 'x')},
                           {RecordEnv()}));
  }
  for (platform::Process& p : starts) EXPECT_TRUE(p.Wait());
  const std::vector<json> records = Records(record_);
  ASSERT_EQ(records.size(), 16u);
  std::set<std::string> seen;
  for (const json& r : records) seen.insert(r.at("argv").at(1).get<std::string>());
  EXPECT_EQ(seen.size(), 16u);
}

TEST_F(StoreStandinTest, StaysRunningOnRequestUntilSignalled) {
  platform::Process store =
      Start(MIROLAN_STORE_STANDIN, {}, {RecordEnv(), "MIROLAN_STORE_STAY_MS=forever"});
  EXPECT_FALSE(store.Wait(std::chrono::milliseconds(300))) << "it must still run";
  EXPECT_EQ(Records(record_).size(), 1u) << "recorded before staying";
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
  EXPECT_EQ(Run(MIROLAN_STORE_STANDIN, {"--help"}, {RecordEnv()}), 0u);
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
