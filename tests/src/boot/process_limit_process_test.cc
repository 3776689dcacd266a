// MirolanInstaller.exe run by a user whose process limit (ulimit -u, RLIMIT_NPROC, which counts
// threads) leaves it few threads: every thread or process that cannot start is an error the run
// handles. It goes on without the thread where it can (the reporter's workers, the downloader's
// tasks, the environment event), else it ends in order with an exit code and a log line that
// say why; it never aborts. Each run: no status of 128 or more, the log closed, no firewall rule,
// no kernel object of the root left.
//
// The limit is not enforced for root, so the installer runs as a user of its own (setpriv, a
// uid no process uses) under prlimit; that needs root, and the test is skipped without it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "tests/src/boot/stopped_run.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/ui_display/ui_display.h"

namespace boot_test {
namespace {

// A window run without room for its threads (src/wrapper/install_window.h).
constexpr int kNoThreadExitCode = 71;

namespace fs = std::filesystem;

// Whether a process (or thread) of the system runs with `uid` as its real user.
bool UidInUse(uid_t uid) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      if (std::stoul(line.substr(4)) == uid) return true;
      break;
    }
  }
  return false;
}

// A uid that no process uses now, so that its count of processes starts at the installer.
uid_t FreeUid() {
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 2000);; ++uid) {
    if (!UidInUse(uid)) return uid;
  }
}

// Gives `folder` and everything in it to `uid`.
void GiveTo(const fs::path& folder, uid_t uid) {
  ::chown(folder.c_str(), uid, uid);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    ::lchown(it->path().c_str(), uid, uid);
  }
}

class ProcessLimitProcessTest : public StoppedRunTest {
 protected:
  ProcessLimitProcessTest() : StoppedRunTest(test_support::Reach::kEveryone) {}
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: the process limit binds only another user, which only root "
                      "can run the installer as";
    }
    if (dir_.path().empty()) GTEST_SKIP() << dir_.error();
    if (!fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/prlimit")) {
      GTEST_SKIP() << "needs setpriv and prlimit (util-linux)";
    }
  }
};

// Silent runs go without the threads they cannot have; a window run, whose toolkit ends the
// process when a thread of its own cannot start, is refused before the toolkit starts when it
// has not the room (exit code 71), and installs when it has.
TEST_F(ProcessLimitProcessTest, FewThreads_NoAbortAndAnOrderlyEnd) {
  StartBackend(/*reply_delay_ms=*/0, /*slow=*/false);
  test_support::XServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb could not be started";
  struct Case {
    int limit;
    const char* mode;
    const char* said;  // in the log: why it went without, or ended ("": nothing to say)
    int code;          // the exit code; -1: any below 128 (what failed without its process)
  };
  // Room for the reporter's workers (one per processor) and everything else.
  const int roomy = 40 + static_cast<int>(std::thread::hardware_concurrency());
  for (const Case c : {Case{4, "--mode=2", "no thread could be started", -1},
                       Case{12, "--mode=2", "no thread could be started", -1},
                       Case{4, "--mode=1", "leaves no room for the threads", kNoThreadExitCode},
                       Case{12, "--mode=1", "leaves no room for the threads", kNoThreadExitCode},
                       Case{roomy, "--mode=1", "", 0}}) {
    const std::string name = "limit-" + std::to_string(c.limit) + "-" + (c.mode + 7);
    SCOPED_TRACE(name);
    const InstallerRun run = NewRun(name);
    test_support::ScopedMachineRoot machine_root(run.root());
    const uid_t uid = FreeUid();
    GiveTo(run.dir, uid);
    const std::string ids = std::to_string(uid);
    ChildProgram installer;
    ASSERT_TRUE(installer.Start(
        {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.limit), "/usr/bin/setpriv",
         "--reuid=" + ids, "--regid=" + ids, "--clear-groups", MIROLAN_INSTALLER, c.mode,
         "--disable-self-update=1", "--full-install=1"},
        RunEnv(run, server.display()), run.dir / "stderr.txt"));
    const ExitStatus status = installer.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(status.exited) << "ended by signal " << status.code << ": " << run.Stderr();
    EXPECT_LT(status.code, 128) << run.Stderr();
    if (c.code >= 0) {
      EXPECT_EQ(status.code, c.code) << run.Stderr();
    }
    const std::string log = ReadText(run.log_file());
    EXPECT_EQ(log.find("Crash"), std::string::npos) << log;
    EXPECT_EQ(run.Stderr().find("terminate called"), std::string::npos) << run.Stderr();
    std::printf("%s: exit code %d\n", name.c_str(), status.code);
    if (*c.said != '\0') {
      EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
    RecordProperty("exit_code_" + name, status.code);
    ExpectShutDownRan(run);
  }
}

}  // namespace
}  // namespace boot_test
