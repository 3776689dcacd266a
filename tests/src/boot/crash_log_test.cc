#include "src/boot/crash_log.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/src/boot/installer_process.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"

namespace {

namespace fs = std::filesystem;
using mirolan::ExceptionHandler;
using mirolan::FormatCrashLine;
using mirolan::OpenCrashLog;

std::string Format(int64_t seconds, uint32_t code, const void* address) {
  char buffer[200];
  return std::string(buffer, FormatCrashLine(buffer, sizeof buffer, seconds, code, address));
}

// What ctime() writes for these seconds taken as UTC, without its newline.
std::string Ctime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm broken {};
  gmtime_r(&t, &broken);
  char text[64];
  asctime_r(&broken, text);
  std::string line = text;
  line.pop_back();
  return line;
}

TEST(CrashLine, TimeAsCtimeWritesIt) {
  const int64_t cases[] = {0,          951782400 /* 2000-02-29 */, 1709164800 /* 2024-02-29 */,
                           1765567533, 4102444799 /* 2099-12-31 23:59:59 */, 86400 * 3 + 5};
  for (const int64_t seconds : cases) {
    EXPECT_EQ(Format(seconds, 1, nullptr),
              "[" + Ctime(seconds) + "] ExceptionHandler: Crash!!!, exception code: 1, "
              "exception address: 0x0\n")
        << seconds;
  }
}

TEST(CrashLine, CodeUnsignedDecimalAddressHex) {
  const std::string line =
      Format(0, 0xC0000005, reinterpret_cast<const void*>(uintptr_t{0x7ffdeadbeef0}));
  EXPECT_NE(line.find("exception code: 3221225477, exception address: 0x7ffdeadbeef0\n"),
            std::string::npos);
}

TEST(CrashLine, TruncatesToTheBuffer) {
  char buffer[10];
  EXPECT_EQ(FormatCrashLine(buffer, sizeof buffer, 0, 1, nullptr), sizeof buffer);
}

// In a child: crash logging on, then `crash`; the parent sees how the child ended and what it
// logged.
class CrashLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
  }

  template <typename Crash>
  int RunChild(Crash crash, void (*previous)(int) = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The process's handlers before ours: the given one, else the default (also in a
      // sanitizer build, whose own handlers would report and exit instead).
      for (int signal : {SIGSEGV, SIGFPE, SIGABRT}) std::signal(signal, previous ? previous : SIG_DFL);
      OpenCrashLog(dir_ / "mirolan_install.log");
      if (platform::AddVectoredExceptionHandler(0, &ExceptionHandler) == nullptr) ::_exit(90);
      crash();
      ::_exit(91);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  std::string Log() { return boot_test::ReadText(dir_ / "mirolan_install.log"); }

  test_support::TempDir folder_{"mirolan-crash"};  // removed last
  fs::path dir_;
};

// A page nobody may touch: a real access violation that no sanitizer takes for a null store.
void Segfault() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) ::_exit(92);
  *static_cast<volatile int*>(page) = 1;
}

// The real division must happen, also in a build that checks for undefined behaviour.
__attribute__((no_sanitize_undefined)) void DivideByZero() {
  // Both operands opaque: the compiler may turn 1 / x into a comparison without a division.
  volatile int zero = 0;
  volatile int numerator = 12345;
  volatile int result = numerator / zero;
  (void)result;
}

TEST_F(CrashLogTest, FaultIsLoggedThenEndsTheProcessAsBefore) {
  struct Case {
    const char* what;
    void (*crash)();
    int signal;
    const char* code;
  };
  const Case cases[] = {
      {"access violation", &Segfault, SIGSEGV, "exception code: 3221225477, "},
      {"integer divide by zero", &DivideByZero, SIGFPE, "exception code: 3221225620, "},
      {"abort", [] { std::abort(); }, SIGABRT, "exception code: 1073741845, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "mirolan_install.log");
    const int status = RunChild(c.crash);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string log = Log();
    EXPECT_NE(log.find("] ExceptionHandler: Crash!!!, "), std::string::npos) << log;
    EXPECT_NE(log.find(c.code), std::string::npos) << log;
    EXPECT_EQ(log.find("exception address: 0x0\n"), std::string::npos) << "the instruction";
  }
}

TEST_F(CrashLogTest, LinkAtTheLogsNameIsNeverWrittenThrough) {
  const test_support::Victim victim(dir_);
  fs::create_symlink(victim.file(), dir_ / "mirolan_install.log");
  const int status = RunChild(&Segfault);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
  EXPECT_TRUE(victim.Untouched());
}

TEST_F(CrashLogTest, PreviousHandlerStillRunsAfterTheLine) {
  const int status = RunChild(&Segfault, [](int) { ::_exit(42); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_NE(Log().find("exception code: 3221225477"), std::string::npos);
}

}  // namespace
