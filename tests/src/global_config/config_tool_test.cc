// The configuration tool as an outside tester runs it: a real child process in a fresh machine
// root, its JSON report read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"
#include "src/global_config/install_trailer.h"

namespace fs = std::filesystem;

namespace {

class ConfigTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "config_tool_XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs `program` with `args` in the root; returns its exit code and fills `out`.
  int Run(const fs::path& program, const std::vector<std::string>& args, std::string* out) {
    const fs::path out_file = root_ / "stdout.txt";
    const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    platform::LaunchOptions options;
    options.program = program;
    options.arguments = args;
    std::vector<std::string> env = {"MIROLAN_ROOT=" + root_.string(),
                                    "TMPDIR=" + (root_ / "tmp").string(), "PATH=/usr/bin:/bin"};
    options.environment = env;
    options.stdout_fd = fd;
    platform::Process process;
    EXPECT_EQ(process.Start(options), 0u);
    ::close(fd);
    EXPECT_TRUE(process.Wait());
    std::ifstream in(out_file);
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return static_cast<int>(process.ExitCode().value_or(999));
  }

  fs::path root_;
};

TEST_F(ConfigTool, ShowsOptionsOverJsonAndTheRegistryValues) {
  std::string out;
  ASSERT_EQ(Run(CONFIG_TOOL_PATH,
                {R"(--from-source={"channel_id":4100,"client_type":4,"install_mode":2})",
                 "/s", "--pullup-type=0", "--nosuch=1"},
                &out),
            0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["config"]["install_mode"], 1);
  EXPECT_EQ(j["config"]["pullup_type"], 0);
  EXPECT_EQ(j["config"]["channel_id"], 4100);
  EXPECT_EQ(j["config"]["client_type"], 4);
  EXPECT_EQ(j["config"]["version"], "1.0.0.0");
  EXPECT_EQ(j["registry"]["HKLM"]["ChannelId"], 4100);
  EXPECT_EQ(j["registry"]["HKLM"]["ClientType"], 4);
  EXPECT_EQ(j["registry"]["HKCU"]["ClientType"], 4);
  EXPECT_EQ(j["registry"]["HKLM"]["InstallSource"],
            R"({"channel_id":4100,"client_type":4,"install_mode":2})");
  EXPECT_EQ(j["others"], nlohmann::json::array({"/s"}));
  const std::string install_dir = j["config"]["install_dir"];
  EXPECT_EQ(install_dir, (root_ / "drive_c" / "Program Files" / "Zorvane" / "Mirolan").string());
  // The log went to the root's temporary folder.
  const std::string log = j["log_file"];
  EXPECT_EQ(log, (root_ / "tmp" / "Zorvane" / "Mirolan" / "mirolan_install.log").string());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("] ParseCmd: [PullupType]: 0 [InstallMode]: 1\n"), std::string::npos);
}

TEST_F(ConfigTool, CopyWithTrailerActsAsADistributedInstaller) {
  const fs::path installer = root_ / "MirolanInstaller.exe";
  fs::copy_file(CONFIG_TOOL_PATH, installer);
  const fs::path json = root_ / "install.json";
  std::ofstream(json, std::ios::binary) << R"({"channel_id":5005,"display_name":"Demo"})";
  std::string out;
  ASSERT_EQ(Run(CONFIG_TOOL_PATH, {"append-trailer", installer.string(), json.string()}, &out), 0);
  ASSERT_EQ(Run(installer, {"--force-channel=7"}, &out), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["config"]["display_name"], "Demo");
  EXPECT_EQ(j["config"]["channel_id"], 7);
  EXPECT_EQ(j["registry"]["HKLM"]["ChannelId"], 7);
  EXPECT_EQ(j["registry"]["HKLM"]["InstallSource"], R"({"channel_id":5005,"display_name":"Demo"})");
}

TEST_F(ConfigTool, WithoutTrailerDefaultsRemain) {
  std::string out;
  ASSERT_EQ(Run(CONFIG_TOOL_PATH, {}, &out), 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["config"]["channel_id"], 3000);
  EXPECT_EQ(j["config"]["client_type"], -1);
  EXPECT_EQ(j["registry"]["HKLM"]["ChannelId"], 3000);
  EXPECT_EQ(j["registry"]["HKLM"]["InstallSource"], "");
}

}  // namespace
