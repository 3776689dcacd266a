// MirolanInstaller.exe under low resource limits of its own (prlimit): the file size limit
// (ulimit -f) and the open-files limit (ulimit -n). A write past the size limit fails, as on a
// full disk, instead of ending the installer (SIGXFSZ); a step that finds no descriptor fails.
// Either way the run ends in order with an exit code below 128, and its last line and its log
// name the limit, not an unreachable server, another installer or whichever step met it. Nothing
// is written to the home the run is given (the start-up probe's driver writes no shader cache).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/src/boot/stopped_run.h"
#include "tests/support/test_util/scoped_machine_root.h"

namespace boot_test {
namespace {

// The address checker's build also checks dynamic types, and that check opens a pipe to probe
// memory: with no descriptor left it takes every virtual call for a bad one and ends the
// program. Open-files limits are left to the other builds there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCheckerNeedsDescriptors = true;
#else
constexpr bool kCheckerNeedsDescriptors = false;
#endif

class ResourceLimitProcessTest : public StoppedRunTest {
 protected:
  void SetUp() override {
    StoppedRunTest::SetUp();
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  }
};

TEST_F(ResourceLimitProcessTest, LowLimits_EndInOrderAndAreNamed) {
  // The store's package (over 2 MiB) arrives at once.
  StartBackend(/*reply_delay_ms=*/0, /*slow=*/false);
  struct Case {
    const char* limit;
    const char* named;
    bool fails;  // false: the run may also get through
  };
  for (const Case c :
       {Case{"--fsize=1048576", "a file reached the file size limit of 1048576 bytes (ulimit -f)",
             true},
        // Too few for the single-instance check, then for the component-info request, then for
        // whichever step comes first.
        Case{"--nofile=8", "too many open files: this process may hold 8 (ulimit -n)", true},
        Case{"--nofile=16", "too many open files: this process may hold 16 (ulimit -n)", true},
        Case{"--nofile=24", "too many open files: this process may hold 24 (ulimit -n)", false},
        Case{"--nofile=32", "too many open files: this process may hold 32 (ulimit -n)", false}}) {
    const std::string name = std::string(c.limit + 2);
    SCOPED_TRACE(name);
    if (kCheckerNeedsDescriptors && name.rfind("nofile", 0) == 0) {
      std::printf("%s: not run in this build (its checker needs descriptors)\n", name.c_str());
      continue;
    }
    const InstallerRun run = NewRun(name.substr(0, name.find('=')) + "-" +
                                    name.substr(name.find('=') + 1));
    test_support::ScopedMachineRoot machine_root(run.root());
    // The driver would write its cache under XDG_CACHE_HOME first, else in the real home.
    const std::filesystem::path home = run.dir / "home";
    std::filesystem::create_directories(home / ".cache");
    std::map<std::string, std::string> env = RunEnv(run);
    env.insert({{"HOME", home.string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"MESA_SHADER_CACHE_DIR", ""},
                {"MESA_SHADER_CACHE_DISABLE", ""}});
    ChildProgram installer;
    ASSERT_TRUE(installer.Start({"/usr/bin/prlimit", c.limit, MIROLAN_INSTALLER, "--mode=2",
                                 "--disable-self-update=1", "--full-install=1"},
                                env, run.dir / "stderr.txt"));
    const ExitStatus status = installer.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(status.exited) << "ended by signal " << status.code << ": " << run.Stderr();
    EXPECT_LT(status.code, 128) << run.Stderr();
    std::printf("%s: exit code %d\n", name.c_str(), status.code);
    RecordProperty("exit_code_" + name, status.code);
    if (c.fails) {
      EXPECT_NE(status.code, 0) << run.Stderr();
    }
    if (status.code != 0) {
      const std::string said = run.Stderr();
      EXPECT_NE(said.find("MirolanInstaller.exe: failed with exit code "), std::string::npos)
          << said;
      EXPECT_NE(said.find(std::string("): ") + c.named + "; log: "), std::string::npos) << said;
      EXPECT_EQ(said.find("another installer runs"), std::string::npos) << said;
      const std::string log = ReadText(run.log_file());
      EXPECT_NE(log.find(std::string("the run met a limit: ") + c.named), std::string::npos)
          << log;
    }
    ExpectShutDownRan(run);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      EXPECT_EQ(entry.path(), home / ".cache") << "written to the home: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace boot_test
