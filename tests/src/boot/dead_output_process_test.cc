// MirolanInstaller.exe whose standard output and error lead nowhere: a pipe whose reader has
// gone (`installer 2>&1 | tee log` after Ctrl+C took tee with it, a closed terminal), or
// descriptors closed at its start (`2>&-`). A line for them is lost; the run goes on to its
// orderly end and ends as it would have: by the stop signal after a stop, with its own code
// after a failure.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/src/boot/stopped_run.h"
#include "tests/support/test_util/process_state.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace boot_test {
namespace {

class DeadOutputProcessTest : public StoppedRunTest {
 protected:
  // Starts the installer with standard output and error on a pipe whose reader has gone.
  static bool StartWithDeadPipe(ChildProgram& installer, const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    ::close(out[0]);
    const bool started = installer.StartWithOutput(argv, env, out[1]);
    ::close(out[1]);
    return started;
  }

  // The log holds none of the lines the installer writes for its standard error.
  static void ExpectNoStandardErrorInTheLog(const InstallerRun& run) {
    const std::string log = ReadText(run.log_file());
    EXPECT_EQ(log.find("MirolanInstaller.exe: "), std::string::npos) << log;
  }

  // A run whose back end cannot be reached: it fails at once, with code 1.
  std::map<std::string, std::string> UnreachableEnv(const InstallerRun& run) {
    std::map<std::string, std::string> env = RunEnv(run);
    env["MIROLAN_API_BASE"] = env["MIROLAN_API_TEST_BASE"] = "http://127.0.0.1:1";
    return env;
  }
};

TEST_F(DeadOutputProcessTest, StoppedWhileItsOutputHasNoReader_EndsInOrderThenByThatSignal) {
  StartBackend();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = sigabbrev_np(signal);
    SCOPED_TRACE(name);
    const InstallerRun run = NewRun(name);
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(StartWithDeadPipe(
        installer, {MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1", "--full-install=1"},
        RunEnv(run)));
    ASSERT_TRUE(Downloading(run)) << ReadText(run.log_file());
    long long took = 0;
    const ExitStatus status =
        SignalAndWait(installer, signal, "dead_pipe_" + name, std::chrono::seconds(60), took);
    EXPECT_FALSE(status.exited) << "exit code " << status.code;
    EXPECT_EQ(status.code, signal) << "SIGPIPE is 13";
    ExpectEndedInOrder(run);
  }
  {
    // Standard error closed at start: the next file the installer opens (its log) would take its
    // number, and the stop's lines for the terminal would land in the log.
    SCOPED_TRACE("closed standard error");
    const InstallerRun run = NewRun("closed");
    test_support::ScopedMachineRoot machine_root(run.root());
    ChildProgram installer;
    ASSERT_TRUE(installer.Start({"/bin/sh", "-c", "exec \"$@\" 2>&-", "sh", MIROLAN_INSTALLER,
                                 "--mode=2", "--disable-self-update=1", "--full-install=1"},
                                RunEnv(run), run.dir / "stderr.txt"));
    ASSERT_TRUE(Downloading(run)) << ReadText(run.log_file());
    EXPECT_EQ(test_support::DescriptorTarget(installer.pid(), 2), "/dev/null");
    long long took = 0;
    const ExitStatus status =
        SignalAndWait(installer, SIGTERM, "closed_stderr", std::chrono::seconds(60), took);
    EXPECT_FALSE(status.exited) << "exit code " << status.code;
    EXPECT_EQ(status.code, SIGTERM);
    ExpectEndedInOrder(run);
    ExpectNoStandardErrorInTheLog(run);
  }
}

// A failed run says so on its standard error: with nobody to read it, on a full disk, or the
// streams closed at start (then nothing opened later takes their place: the log holds none of
// their lines), the run still ends with its own code after its shut-down.
TEST_F(DeadOutputProcessTest, FailedRunWhoseOutputLeadsNowhere_EndsWithItsOwnCode) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;  // runs the installer
    const char* error_file;           // standard error; null: a pipe without a reader
  };
  const std::vector<Case> cases = {
      {"dead_pipe", {}, nullptr},
      {"full_disk", {}, "/dev/full"},
      {"closed", {"/bin/sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh"}, "stderr.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerRun run = NewRun(c.name);
    test_support::ScopedMachineRoot machine_root(run.root());
    std::vector<std::string> argv = c.prefix;
    argv.insert(argv.end(), {MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1"});
    ChildProgram installer;
    ASSERT_TRUE(c.error_file == nullptr
                    ? StartWithDeadPipe(installer, argv, UnreachableEnv(run))
                    : installer.Start(argv, UnreachableEnv(run), run.dir / c.error_file));
    const ExitStatus status = installer.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
    EXPECT_EQ(status.code, 1);
    ExpectShutDownRan(run);
    ExpectNoStandardErrorInTheLog(run);
  }
}

}  // namespace
}  // namespace boot_test
