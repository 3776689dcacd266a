// MirolanInstaller.exe stopped while its self-update downloads the newer installer (3 MB at
// 50 KB/s, about a minute): the download is cancelled as the component downloads are, nothing
// is started (neither the newer installer nor anything of this one), the log says the self
// update stopped, the shut-down runs (log closed, no firewall rule, no kernel object of the
// root) and the installer ends by the signal within seconds. The time from the signal to the end
// is recorded (signal_to_exit_ms_<signal>).
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/src/boot/stopped_run.h"
#include "tests/src/tool/policy_reply.h"
#include "tests/src/tool/store_record.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace boot_test {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kNewerInstallerBytes = 3 << 20;
constexpr uint64_t kNewerInstallerRate = 50 << 10;

// The self-update's download folders ("mirolan-update-*") in `tmp`, with what each holds.
uintmax_t DownloadedBytes(const fs::path& tmp, bool* any_folder = nullptr) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (const fs::directory_entry& folder : fs::directory_iterator(tmp, ec)) {
    if (folder.path().filename().string().rfind("mirolan-update-", 0) != 0) continue;
    if (any_folder != nullptr) *any_folder = true;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path(), ec)) {
      bytes += file.file_size(ec);
    }
  }
  return bytes;
}

class SelfUpdateStopProcessTest : public StoppedRunTest {
 protected:
  // The policy service offers the newer installer (the recording store stand-in, made 3 MB
  // long), served slowly over loopback http.
  void StartUpdateBackend() {
    const fs::path root = dir_.path() / "backend";
    fs::create_directories(root / "files");
    const fs::path newer = root / "files" / "newer.exe";
    fs::copy_file(MIROLAN_STORE_STANDIN, newer);
    fs::resize_file(newer, kNewerInstallerBytes);
    nlohmann::json description;
    description["replies"][tool_test::kPolicyPath] =
        tool_test::PolicyReply(1, "{base}/files/newer.exe");
    description["file_rates"] = {{"newer.exe", kNewerInstallerRate}};
    ASSERT_TRUE(backend_.Start(root, description));
  }
};

TEST_F(SelfUpdateStopProcessTest, StopDuringTheDownload_StartsNothingAndEndsInOrder) {
  StartUpdateBackend();
  for (const int signal : {SIGTERM, SIGHUP}) {
    const std::string name = sigabbrev_np(signal);
    SCOPED_TRACE(name);
    const InstallerRun run = NewRun(name);
    test_support::ScopedMachineRoot machine_root(run.root());
    std::map<std::string, std::string> env = RunEnv(run);
    env["MIROLAN_ALLOW_INSECURE_HTTP"] = "1";
    env["MIROLAN_STORE_RECORD"] = (run.dir / "starts.jsonl").string();
    ChildProgram installer;
    ASSERT_TRUE(installer.Start({MIROLAN_INSTALLER, "--mode=2", "--full-install=1"}, env,
                                run.dir / "stderr.txt"));
    ASSERT_TRUE(test_support::WaitUntil([&] { return DownloadedBytes(run.tmp()) > 0; },
                                        std::chrono::seconds(60)))
        << run.Stderr();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    long long took = 0;
    const ExitStatus status =
        SignalAndWait(installer, signal, name, std::chrono::seconds(90), took);
    EXPECT_FALSE(status.exited) << run.Stderr();
    EXPECT_EQ(status.code, signal) << run.Stderr();
    EXPECT_LT(took, 8000) << "the download was waited for";

    EXPECT_TRUE(tool_test::StoreRecords(run.dir / "starts.jsonl").empty())
        << "the newer installer was started";
    const std::string log = ReadText(run.log_file());
    EXPECT_NE(log.find("Update: self update stopped, the download is dropped"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("self update, exit..."), std::string::npos) << log;
    EXPECT_EQ(log.find("start download"), std::string::npos) << "the install began: " << log;
    bool any_folder = false;
    DownloadedBytes(run.tmp(), &any_folder);
    EXPECT_FALSE(any_folder) << "the partial download was dropped";
    ExpectStopSaid(run, signal);
    ExpectShutDownRan(run);
  }
}

}  // namespace
}  // namespace boot_test
