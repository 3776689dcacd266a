/*
 * Tests GlobalConfig inside the test process, against a temporary machine root with drives C and D
 * whose facts come from overrides, an installer file that can be given a trailer, and a logger the
 * tests read back. Make builds a config with the installer path as argument zero. The tests then
 * drive its steps directly: InitInstallConfig reads the --from-source JSON or the installer
 * trailer, and ParseCmd lays the command line over that result, so the tests call it after
 * InitInstallConfig. Init writes the registry on a first install, and InitPaths picks the data and
 * program drives. The run state's accessors are also exercised from two threads at once.
 */
#include "src/global_config/global_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "common/env/product_env.h"
#include "common/env/registry_number.h"
#include "common/log/logger.h"
#include "common/utils/registry.h"
#include "platform/base/json_text.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_facts.h"
#include "platform/process/self_process.h"
#include "platform/registry/registry.h"
#include "src/global_config/install_trailer.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace fs = std::filesystem;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

namespace {

using mirolan::g_global_config;
using mirolan::GlobalConfig;
using mirolan::MakeInstallTrailer;

// One gibibyte, 2^30 bytes, used for drive sizes.
constexpr uint64_t kGiB = uint64_t{1} << 30;
// The product's registry key, read under both HKLM and HKCU.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zorvane\\Mirolan";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Turns the config's wide-string paths into filesystem paths, so they compare with paths built
// from the root.
fs::path P(const std::wstring& wide) { return platform::PathFromWide(wide); }

// A fresh machine root, drives C and D (real folders, facts set by the test), the product
// environment and the process log opened in the root.
class GlobalConfigTest : public ::testing::Test {
 protected:
  // TMPDIR is set for the whole process, so its old value is saved here and restored in TearDown.
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ASSERT_FALSE(temp_.path().empty()) << temp_.error();
    root_ = temp_.path();
    machine_root_.emplace(root_);
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "drive_d");
    // Only D is mapped explicitly. The tests find drive C at root/drive_c.
    setenv("MIROLAN_DRIVES", ("D=" + (root_ / "drive_d").string()).c_str(), 1);
    // By default C holds 100 GiB and D 10 GiB, both spinning, so no solid-state drive is present
    // unless a test sets one.
    SetDrive(L'C', 100 * kGiB, false);
    SetDrive(L'D', 10 * kGiB, false);
    ProductEnv::Instance().Init(L"Mirolan");
    // The log goes to root/log, which LogText and the tests read back.
    Logger::Instance().OpenIn(root_ / "log", "mirolan_install");
    installer_ = root_ / "MirolanInstaller.exe";
    // 4096 filler bytes with no trailer, so reading the trailer fails at the magic check until
    // AppendTrailer adds one.
    std::ofstream(installer_, std::ios::binary) << std::string(4096, '\x90');
  }
  void TearDown() override {
    // The logger is closed and the machine root released before the folder is removed, and TMPDIR
    // is restored last.
    Logger::Instance().Close();
    machine_root_.reset();
    unsetenv("MIROLAN_DRIVES");
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (saved_tmpdir_) setenv("TMPDIR", saved_tmpdir_->c_str(), 1); else unsetenv("TMPDIR");
  }

  // A fixed NTFS drive on its own disk, solid-state or spinning.
  static void SetDrive(wchar_t letter, uint64_t available, bool solid) {
    // Doubled braces are literal braces. C gets disk number 0 and every other letter 1, so the two
    // drives sit on separate disks; solid sets trim on and seek penalty off, and spinning does the
    // reverse.
    const std::string json = fmt::format(
        R"({{"drive_type":3,"file_system":"NTFS","read_only":false,"available_bytes":{},)"
        R"("free_bytes":{},"disk":{{"number":{},"bus_type":17,"trim_enabled":{},)"
        R"("incurs_seek_penalty":{},"nominal_rotation_rate":null}}}})",
        available, available, letter == L'C' ? 0 : 1, solid ? "true" : "false",
        solid ? "false" : "true");
    ASSERT_TRUE(platform::SetDriveFactOverrides(letter, json));
  }

  // Opens in append mode, so the trailer follows the filler bytes, as in an installer built by the
  // tool.
  void AppendTrailer(const std::string& json) {
    std::ofstream(installer_, std::ios::binary | std::ios::app) << MakeInstallTrailer(json);
  }

  // Argument zero is the installer path, as in a real process. The arguments are taken by value
  // because that path is inserted in front.
  std::unique_ptr<GlobalConfig> Make(std::vector<std::string> args) {
    args.insert(args.begin(), installer_.string());
    return std::make_unique<GlobalConfig>(std::move(args), installer_);
  }

  // The log so far (the log is closed to read it whole).
  std::string LogText() {
    // Closing flushes all buffered lines before the file is read. The logger then stays closed
    // until OpenIn is called again.
    Logger::Instance().Close();
    return ReadFile(root_ / "log" / "mirolan_install.log");
  }

  std::optional<std::string> saved_tmpdir_;
  // Declared before root_ and machine_root_, so it is destroyed after them.
  test_support::TempDir temp_{"global_config"};  // removed last
  fs::path root_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  fs::path installer_;
};

// The values before any step runs, which later tests compare against.
TEST_F(GlobalConfigTest, ConstructorDefaults) {
  auto c = Make({});
  EXPECT_FALSE(c->run_state().cancelled_);
  EXPECT_FALSE(c->agreement_selected_);
  EXPECT_TRUE(c->create_start_menu_link_);
  EXPECT_EQ(c->install_drive_letter_, 0);
  EXPECT_EQ(c->run_state().error_code(), 0);
  EXPECT_EQ(c->install_mode_, 0);
  EXPECT_EQ(c->pullup_type_, 1);
  EXPECT_EQ(c->channel_id_, 3000u);
  EXPECT_EQ(c->client_type_, -1);
  EXPECT_EQ(c->auto_start_market_, 1);
  EXPECT_EQ(c->create_desktop_link_, 1);
  EXPECT_EQ(c->show_tray_icon_, 1);
  EXPECT_EQ(c->run_state().install_duration_.load().count(), 0);
  EXPECT_TRUE(c->run_state().carousel_images().empty());
}

// Without a trailer or the option, the defaults stay. The log shows the failed magic check, an
// empty install source and the parse failure.
TEST_F(GlobalConfigTest, NoInstallJsonKeepsDefaultsAndLogsTheFailedStep) {
  auto c = Make({});
  c->InitInstallConfig();
  EXPECT_EQ(c->channel_id_, 3000u);
  EXPECT_EQ(c->client_type_, -1);
  EXPECT_EQ(c->pullup_type_, 1);
  EXPECT_EQ(c->version_, "");
  EXPECT_EQ(c->run_state().main_version(), "");
  const std::string log = LogText();
  EXPECT_NE(log.find("] ReadInstallConfig: compare magic failed.\n"), std::string::npos);
  EXPECT_NE(log.find("] InitInstallConfig: install source: \n"), std::string::npos);
  EXPECT_NE(log.find("] InitInstallConfig: parse install json failed: "), std::string::npos);
}

TEST_F(GlobalConfigTest, EmptyObjectGivesJsonDefaults) {
  auto c = Make({"--from-source={}"});
  c->InitInstallConfig();
  EXPECT_EQ(c->channel_id_, 0u);
  EXPECT_EQ(c->client_type_, 1);
  EXPECT_EQ(c->version_, "1.0.0.0");
  EXPECT_EQ(c->run_state().main_version(), "1.0.0.0");
  EXPECT_EQ(c->pullup_type_, 1);
  EXPECT_EQ(c->install_source_, "{}");
  EXPECT_EQ(c->install_source_stripped_, "{}");
  // The trailer is not read when the option is given.
  EXPECT_EQ(LogText().find("ReadInstallConfig"), std::string::npos);
}

// A description nesting deeper than outside JSON may is refused whole, as text that is no JSON.
TEST_F(GlobalConfigTest, InstallJsonNestedTooDeepKeepsDefaults) {
  // With the top-level object counted, the innermost bracket sits at depth kMaxJsonDepth + 1.
  const size_t levels = platform::kMaxJsonDepth;  // below the top-level object: one too many
  auto c = Make({R"(--from-source={"channel_id":4100,"x":)" + std::string(levels, '[') +
                 std::string(levels, ']') + "}"});
  c->InitInstallConfig();
  // channel_id comes before the nesting, yet it is not taken either, because the whole text is
  // rejected.
  EXPECT_EQ(c->channel_id_, 3000u);
  EXPECT_NE(LogText().find("] InitInstallConfig: parse install json failed: "
                           "[json.exception.parse_error.101]"),
            std::string::npos);
}

TEST_F(GlobalConfigTest, JsonValueKinds) {
  struct Case {
    const char* json;
    uint32_t channel;
    int client_type;
  };
  // A fraction is cut (12.9 gives 12). A string or an out-of-range number discards the whole
  // object, so the constructor defaults stay. -1 wraps to 4294967295. A non-object and a boolean
  // client_type give the empty-object defaults.
  const Case cases[] = {
      {R"({"channel_id":12.9})", 12, 1},
      {R"({"channel_id":"12","client_type":4})", 3000, -1},         // wrong type: all ignored
      {R"({"channel_id":4294967296,"client_type":4})", 3000, -1},   // too large: all ignored
      {R"({"channel_id":1e300})", 3000, -1},
      {R"({"channel_id":-1})", 4294967295u, 1},
      {R"([1,2,3])", 0, 1},                                         // not an object: like {}
      {R"("text")", 0, 1},
      {R"({"client_type":true})", 0, 1},
      {"not json", 3000, -1},
  };
  // Each case builds a fresh config, so no value carries over between cases.
  for (const Case& k : cases) {
    auto c = Make({std::string("--from-source=") + k.json});
    c->InitInstallConfig();
    EXPECT_EQ(c->channel_id_, k.channel) << k.json;
    EXPECT_EQ(c->client_type_, k.client_type) << k.json;
  }
}

// Every recognised key reaches its field. Carousel URLs become images with state 0 and no local
// path.
TEST_F(GlobalConfigTest, EveryJsonKeyIsCopied) {
  auto c = Make({R"(--from-source={"channel_id":4100,"build_id":7,"app_type":2,)"
                 R"("install_priority":1,"app_id":"com.x","app_param":"p","display_name":"名",)"
                 R"("install_mode":2,"carousel_image_url":["u1","u2"],"pullup_type":0,)"
                 R"("app_pullup_type":3,"version":"2.0.0.1","source_trace":"st",)"
                 R"("mirolan_main_version":"5.0.0.0","client_type":4,"auto_start_market":0,)"
                 R"("create_desktop_link":0,"show_tray_icon":0,"client_pseudo_protocol":"zz"})"});
  c->InitInstallConfig();
  EXPECT_EQ(c->channel_id_, 4100u);
  EXPECT_EQ(c->build_id_, 7);
  EXPECT_EQ(c->app_type_, 2);
  EXPECT_EQ(c->install_priority_, 1);
  EXPECT_EQ(c->app_id_, "com.x");
  EXPECT_EQ(c->app_param_, "p");
  EXPECT_EQ(c->display_name_, "名");
  EXPECT_EQ(c->install_mode_, 2);
  EXPECT_EQ(c->pullup_type_, 0);
  EXPECT_EQ(c->app_pullup_type_, 3);
  EXPECT_EQ(c->version_, "2.0.0.1");
  EXPECT_EQ(c->source_trace_, "st");
  EXPECT_EQ(c->run_state().main_version(), "5.0.0.0");
  EXPECT_EQ(c->client_type_, 4);
  EXPECT_EQ(c->auto_start_market_, 0);
  EXPECT_EQ(c->create_desktop_link_, 0);
  EXPECT_EQ(c->show_tray_icon_, 0);
  EXPECT_EQ(c->client_pseudo_protocol_, "zz");
  const auto images = c->run_state().carousel_images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].url, "u1");
  EXPECT_EQ(images[1].url, "u2");
  EXPECT_EQ(images[1].state, 0);
  EXPECT_TRUE(images[1].local_path.empty());
}

// Options override JSON values, which override defaults. Both "--opt=v" and "--opt v" forms work,
// any nonzero flag value counts as true, and the unknown --bogus is ignored.
TEST_F(GlobalConfigTest, CommandLineOverJsonOverDefaults) {
  auto c = Make({R"(--from-source={"install_mode":2,"pullup_type":0,"client_type":4,)"
                 R"("channel_id":55,"show_tray_icon":0,"auto_start_market":0})",
                 "--mode=1", "--pullup-type", "2", "--show-install-tips=5",
                 "--disable-self-update=0", "--full-install=1", "--auto-start-market=3",
                 "--create-desktop-link=0", "--bogus=1"});
  c->InitInstallConfig();
  c->ParseCmd();
  EXPECT_EQ(c->install_mode_, 1);
  EXPECT_EQ(c->pullup_type_, 2);
  EXPECT_EQ(c->client_type_, 4);      // JSON only
  EXPECT_EQ(c->channel_id_, 55u);     // JSON only
  EXPECT_EQ(c->show_tray_icon_, 0);   // JSON only
  EXPECT_EQ(c->auto_start_market_, 3);
  EXPECT_EQ(c->create_desktop_link_, 0);
  EXPECT_TRUE(c->show_install_tips_);
  EXPECT_FALSE(c->disable_self_update_);
  EXPECT_TRUE(c->full_install_);
  EXPECT_NE(LogText().find("] ParseCmd: [PullupType]: 2 [InstallMode]: 1\n"), std::string::npos);
}

// 4294967297 is 2^32 + 1, whose low 32 bits are 1. The log records the old channel 55 beside the
// forced value.
TEST_F(GlobalConfigTest, ForceChannelTakesLow32BitsAndLogsTheOldValue) {
  auto c = Make({R"(--from-source={"channel_id":55})", "--force-channel=4294967297"});
  c->InitInstallConfig();
  c->ParseCmd();
  EXPECT_EQ(c->channel_id_, 1u);
  EXPECT_NE(LogText().find("] ParseCmd: [ForceChannel][Origin]:55 [Force]: 1\n"),
            std::string::npos);
}

// "/s" in any case and at any position forces mode 1. "/Silent" does not, and neither does "/S"
// inside another argument's text. When "/S" is consumed as --mode's value, it still acts as the
// switch.
TEST_F(GlobalConfigTest, SilentSwitchAnyCaseWinsOverMode) {
  struct Case {
    std::vector<std::string> args;
    int mode;
  };
  const Case cases[] = {
      {{"--mode=2", "/s"}, 1},
      {{"/S", "--mode=2"}, 1},
      {{"--mode=2"}, 2},
      {{"--mode=2", "/Silent"}, 2},
      {{"--mode", "/S"}, 1},                       // the switch is also the value "/S"
      {{R"(--from-source={"x":"/S"})"}, 0},         // inside another argument it is no switch
  };
  for (const Case& k : cases) {
    auto c = Make(k.args);
    c->ParseCmd();
    EXPECT_EQ(c->install_mode_, k.mode) << k.args[0];
  }
}

// With no --from-source option the trailer is read, and install_source_ holds its exact text.
TEST_F(GlobalConfigTest, TrailerInstallJson) {
  AppendTrailer(R"({"channel_id":4100,"version":"3.3.3.3"})");
  auto c = Make({});
  c->InitInstallConfig();
  EXPECT_EQ(c->channel_id_, 4100u);
  EXPECT_EQ(c->version_, "3.3.3.3");
  EXPECT_EQ(c->install_source_, R"({"channel_id":4100,"version":"3.3.3.3"})");
}

// A description of 2.6 MB (a long display name) is used whole, but each log line quotes only
// its first 4096 bytes and its size, also when it does not parse.
TEST_F(GlobalConfigTest, LongInstallJsonIsLoggedWithinTheBound) {
  // The full 2,600,000-byte name reaches display_name. The log line quotes the first 4096 bytes of
  // the source and its total size, and the whole log stays under 16384 bytes.
  const std::string name(2600000, 'n');
  const std::string json = R"({"channel_id":4100,"display_name":")" + name + R"("})";
  AppendTrailer(json);
  auto c = Make({});
  c->InitInstallConfig();
  EXPECT_EQ(c->display_name_, name);
  EXPECT_EQ(c->install_source_, json);
  const std::string log = LogText();
  const std::string line = "] InitInstallConfig: install source: " + json.substr(0, 4096) +
                           " ... (" + std::to_string(json.size()) + " bytes in all)\n";
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_LT(log.size(), 16384u);

  // A separate log for the unterminated 100000-byte source, so its size can be bounded alone:
  // under 3 × 4096 + 1024 = 13312 bytes.
  Logger::Instance().OpenIn(root_ / "log2", "mirolan_install");
  auto broken = Make({"--from-source={\"display_name\":\"" + std::string(100000, 'b')});
  broken->InitInstallConfig();
  Logger::Instance().Close();
  const std::string broken_log = ReadFile(root_ / "log2" / "mirolan_install.log");
  EXPECT_NE(broken_log.find("parse install json failed: "), std::string::npos);
  EXPECT_LT(broken_log.size(), 3 * 4096u + 1024u) << "the source and the parser's message cut";
}

TEST_F(GlobalConfigTest, DamagedTrailersLogTheirStep) {
  struct Case {
    const char* label;
    std::string bytes;  // the whole installer file
    const char* line;
  };
  // 100 filler bytes in front of a valid trailer, so byte 103 falls inside the trailer.
  std::string mismatch = std::string(100, 'x') + MakeInstallTrailer(R"({"channel_id":1})");
  mismatch[100 + 3] ^= 1;  // a JSON byte changed after the digest was taken
  // The file is the trailer alone, with no program bytes in front of it.
  std::string past = MakeInstallTrailer("{}");
  past[2 + 2] = 100;  // length 100 with 2 bytes in front
  // Each case is the whole installer file and names the step whose failure it should log. Every
  // case also ends in the parse failure with the defaults kept.
  const Case cases[] = {
      {"short", "tiny", "] ReadInstallConfig: ReadFile read magic block failed.\n"},
      {"no magic", std::string(500, 'x'), "] ReadInstallConfig: compare magic failed.\n"},
      {"digest", mismatch, "] ReadInstallConfig: install json md5 mismatch\n"},
      {"length past", past, "] ReadInstallConfig: ReadFile failed.\n"},
  };
  for (const Case& k : cases) {
    // trunc replaces the previous case's file completely.
    std::ofstream(installer_, std::ios::binary | std::ios::trunc) << k.bytes;
    Logger::Instance().Close();
    // Each case logs to its own file, named after its label.
    Logger::Instance().OpenIn(root_ / "log", k.label);
    auto c = Make({});
    c->InitInstallConfig();
    EXPECT_EQ(c->install_source_, "") << k.label;
    EXPECT_EQ(c->channel_id_, 3000u) << k.label;
    Logger::Instance().Close();
    const std::string log = ReadFile(root_ / "log" / (std::string(k.label) + ".log"));
    EXPECT_NE(log.find(k.line), std::string::npos) << k.label << "\n" << log;
    EXPECT_NE(log.find("parse install json failed"), std::string::npos) << k.label;
  }
  // With the installer gone, even its size cannot be read, which is logged as its own step.
  fs::remove(installer_);
  Logger::Instance().OpenIn(root_ / "log", "mirolan_install");
  auto c = Make({});
  c->InitInstallConfig();
  EXPECT_NE(LogText().find("] ReadInstallConfig: GetFileSizeEx failed.\n"), std::string::npos);
}

// The protocol text is cut from its first occurrence in the source, which here is app_param. The
// stripped source is what install_source_ holds and what Init stores.
TEST_F(GlobalConfigTest, PseudoProtocolLosesItsFirstOccurrence) {
  const std::string json =
      R"({"app_param":"mirolan://x","client_pseudo_protocol":"mirolan://x"})";
  auto c = Make({"--from-source=" + json});
  c->InitInstallConfig();
  const std::string stripped = R"({"app_param":"","client_pseudo_protocol":"mirolan://x"})";
  EXPECT_EQ(c->client_pseudo_protocol_, "mirolan://x");
  EXPECT_EQ(c->install_source_, stripped);
  EXPECT_EQ(c->install_source_stripped_, stripped);
  c->Init();
  EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallSource", L"-"),
            platform::Utf8ToWide(stripped));
}

TEST_F(GlobalConfigTest, InvalidUtf8FromTheCommandLineIsRepaired) {
  // The 0xFF byte is no valid UTF-8. It is expected back as U+FFFD, encoded as EF BF BD.
  auto c = Make({std::string("--from-source={\"app_id\":\"a\xFF") + "b\"}"});
  c->InitInstallConfig();
  // The literal is split so that \xBD is not read together with the following b as one hex escape.
  EXPECT_EQ(c->app_id_, "a\xEF\xBF\xBD" "b");
}

// A first install stores the channel and client type under HKLM, the client type under HKCU too,
// and the source text, and logs the version and channel.
TEST_F(GlobalConfigTest, FirstInstallStoresChannelClientTypeAndSource) {
  auto c = Make({R"(--from-source={"channel_id":4100,"client_type":4})"});
  c->Init();
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId"), uint64_t{4100});
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ClientType"), uint64_t{4});
  EXPECT_EQ(env::ReadRegQword(HKEY_CURRENT_USER, kProductKey, L"ClientType"), uint64_t{4});
  EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallSource", L"-"),
            LR"({"channel_id":4100,"client_type":4})");
  const std::string log = LogText();
  EXPECT_NE(log.find("] Init: install version: 1.0.0.0\n"), std::string::npos);
  EXPECT_NE(log.find("] Init: set channel id: 4100\n"), std::string::npos);
}

// An existing ChannelId survives Init. With HKLM writes denied, Init neither throws nor stores
// anything, and the config keeps its own channel.
TEST_F(GlobalConfigTest, StoredChannelStaysAndWriteFailuresAreIgnored) {
  utils::WriteRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId", 777);
  auto c = Make({R"(--from-source={"channel_id":4100})"});
  c->Init();
  EXPECT_EQ(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId"), uint64_t{777});

  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, nullptr, true);
  auto d = Make({R"(--from-source={"channel_id":1})"});
  d->Init();  // nothing thrown, nothing stored
  EXPECT_EQ(d->channel_id_, 1u);
  platform::RegDenyWrites(HKEY_LOCAL_MACHINE, nullptr, false);
}

TEST_F(GlobalConfigTest, AlreadyInstalledWritesNothingAndIsAskedOnce) {
  ProductEnv& env = ProductEnv::Instance();
  // A version in the component's registry key plus both program files make the product count as
  // installed.
  utils::WriteRegString(HKEY_LOCAL_MACHINE, env.RegistryKey(1), L"Version", L"5.0.0.1");
  const fs::path dir = P(env.ComponentInstallDir(1));
  std::ofstream(dir / "MirolanStore.exe") << "x";
  std::ofstream(dir / "Mirolan.exe") << "x";

  auto c = Make({R"(--from-source={"channel_id":4100})"});
  c->Init();
  // Once installed, Init writes neither the channel nor the source, and logs no channel.
  EXPECT_TRUE(c->IsAlreadyInstalled());
  EXPECT_FALSE(env::ReadRegQword(HKEY_LOCAL_MACHINE, kProductKey, L"ChannelId"));
  EXPECT_EQ(utils::ReadRegString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallSource", L"-"), L"-");
  EXPECT_EQ(LogText().find("set channel id"), std::string::npos);

  fs::remove(dir / "Mirolan.exe");
  // The answer is cached in the instance, so removing a file afterwards does not change it.
  EXPECT_TRUE(c->IsAlreadyInstalled());  // kept for the instance
}

// With no solid-state drive, no install letter is chosen, and C, the larger drive, holds both the
// data and the program folders.
TEST_F(GlobalConfigTest, PathsWithoutSolidStateDrive) {
  auto c = Make({});
  c->InitPaths();
  EXPECT_EQ(c->install_drive_letter_, 0);
  EXPECT_TRUE(c->ssd_drive_letters_.empty());
  // C has the most bytes, so it is the data drive and the program drive.
  EXPECT_EQ(P(c->install_dir_), root_ / "drive_c" / "Program Files" / "Zorvane" / "Mirolan");
  EXPECT_EQ(P(c->data_dir_), root_ / "drive_c" / "MirolanData");
  EXPECT_EQ(P(c->component_dir_), root_ / "drive_c" / "MirolanData" / "Component");
  EXPECT_FALSE(fs::exists(root_ / "drive_c" / "MirolanData"));  // nothing is created
}

// D is listed as solid-state in every case, but it becomes the program drive only at 21 GiB; at 20
// GiB and one byte short of 21 GiB it is not chosen.
TEST_F(GlobalConfigTest, SolidStateDriveNeedsMoreThan20GiB) {
  struct Case {
    uint64_t ssd_bytes;
    bool chosen;
  };
  const Case cases[] = {{20 * kGiB, false}, {21 * kGiB - 1, false}, {21 * kGiB, true}};
  for (const Case& k : cases) {
    // C is reset on each pass so only D's size changes between cases.
    SetDrive(L'C', 100 * kGiB, false);
    SetDrive(L'D', k.ssd_bytes, true);
    auto c = Make({});
    c->InitPaths();
    EXPECT_EQ(c->ssd_drive_letters_, std::vector<wchar_t>{L'D'});
    EXPECT_EQ(c->install_drive_letter_, k.chosen ? L'D' : 0) << k.ssd_bytes;
    const fs::path program_drive = k.chosen ? root_ / "drive_d" : root_ / "drive_c";
    EXPECT_EQ(P(c->install_dir_), program_drive / "Program Files" / "Zorvane" / "Mirolan");
    // The data folder stays on the data drive.
    EXPECT_EQ(P(c->data_dir_), root_ / "drive_c" / "MirolanData");
  }
}

// D, at 50 GiB against C's 5 GiB, becomes both the data drive and the program drive.
TEST_F(GlobalConfigTest, DataDriveIsTheLargestQualifyingDrive) {
  SetDrive(L'C', 5 * kGiB, false);
  SetDrive(L'D', 50 * kGiB, false);
  auto c = Make({});
  c->InitPaths();
  EXPECT_EQ(P(c->data_dir_), root_ / "drive_d" / "MirolanData");
  EXPECT_EQ(P(c->install_dir_), root_ / "drive_d" / "Program Files" / "Zorvane" / "Mirolan");
}

// RecordError sets the code, detail codes and messages together. SetErrorCode changes only the
// code and keeps the details. RecordError with a code alone resets the details to 0.
TEST_F(GlobalConfigTest, ErrorRecord) {
  auto c = Make({});
  c->run_state().RecordError(5, {42, 0, 0, 1}, {"extract", "", ""});
  EXPECT_EQ(c->run_state().error_code(), 5);
  c->run_state().SetErrorCode(101);
  const ErrorRecord r = c->run_state().error_record();
  EXPECT_EQ(r.error_code, 101);
  EXPECT_EQ(r.detail_codes[0], 42);
  EXPECT_EQ(r.detail_codes[3], 1);
  EXPECT_EQ(r.error_messages[0], "extract");
  c->run_state().RecordError(2);
  EXPECT_EQ(c->run_state().error_record().detail_codes[0], 0);
}

// One thread writes the run state while another reads it. Every error record read must carry equal
// first and last detail codes, so each record is read whole and never half-updated.
TEST_F(GlobalConfigTest, RunStateIsSafeAcrossThreads) {
  auto c = Make({});
  c->run_state().AppendCarouselImages({"a", "b", "c"});
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    for (int i = 0; i < 2000; ++i) {
      c->run_state().set_current_component(fmt::format("component-{}", i));
      c->run_state().set_main_version(fmt::format("5.{}.0.0", i));
      c->run_state().RecordError(i % 9, {i, i, i, i}, {"m", "n", "o"});
      c->run_state().install_duration_ = Ticks{i};
      c->run_state().UpdateCarouselImage(i % 3, 1, L"/x");
    }
    stop = true;
  });
  std::thread ui([&] {
    do {
      const std::string name = c->run_state().current_component();
      EXPECT_TRUE(name.empty() || name.rfind("component-", 0) == 0);
      const ErrorRecord r = c->run_state().error_record();
      EXPECT_EQ(r.detail_codes[0], r.detail_codes[3]);
      (void)c->run_state().main_version();
      (void)c->run_state().carousel_images();
      c->run_state().cancelled_ = true;
      c->run_state().ui_state_ = 2;
    } while (!stop);
  });
  engine.join();
  ui.join();
  EXPECT_EQ(c->run_state().current_component(), "component-1999");
  EXPECT_TRUE(c->run_state().cancelled_);
  // Only three images exist, so index 3 is refused.
  EXPECT_FALSE(c->run_state().UpdateCarouselImage(3, 1, L"/y"));
}

// The global instance exists before main, is the same object as Instance(), and takes its
// arguments and installer path from the running test process.
TEST(GlobalConfigInstance, BuiltBeforeMainFromTheProcessArguments) {
  ASSERT_NE(g_global_config, nullptr);
  EXPECT_EQ(g_global_config, &GlobalConfig::Instance());
  EXPECT_EQ(g_global_config->args(), platform::SelfArgv());
  EXPECT_EQ(g_global_config->installer_file(), platform::SelfExePath());
}

}  // namespace
