// The real mirolan-reg program, run as a child process against a fresh machine root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/registry.h"
#include "tests/platform/registry/temp_root.h"

extern char** environ;

namespace {

using namespace platform;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MirolanRegRun : public ::testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), MIROLAN_REG_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto out_path = root_.path() / "stdout.txt";
    const auto err_path = root_.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    RunResult result;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return result;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    return result;
  }

  mirolan_test::TempMachineRoot root_;
};

TEST_F(MirolanRegRun, AddThenQueryShowsTypedValues) {
  const std::string key = "HKLM\\SOFTWARE\\Zorvane\\Mirolan";
  EXPECT_EQ(Run({"add", key, "InstallPath", "REG_SZ", "/opt/Zorvane/Mirolan"}).status, 0);
  EXPECT_EQ(Run({"add", key, "ChannelId", "REG_QWORD", "2000"}).status, 0);
  EXPECT_EQ(Run({"add", key, "", "REG_SZ", "default text"}).status, 0);
  EXPECT_EQ(Run({"add", key + "\\Env", "flag", "REG_DWORD", "0x10"}).status, 0);

  RunResult all = Run({"query", key});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\n"
            "    InstallPath    REG_SZ    /opt/Zorvane/Mirolan\n"
            "    ChannelId    REG_QWORD    2000 (0x7d0)\n"
            "    (default)    REG_SZ    default text\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\\Env\n");
  RunResult one = Run({"query", key + "\\Env", "FLAG"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\\Env\n"
            "    FLAG    REG_DWORD    16 (0x10)\n");  // the name as asked for
  EXPECT_EQ(Run({"query", key, "(default)"}).out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\n"
            "    (default)    REG_SZ    default text\n");

  // What the tool wrote is what the installer's helpers read.
  EXPECT_EQ(
      utils::ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zorvane\\Mirolan", L"InstallPath", L""),
      L"/opt/Zorvane/Mirolan");
}

TEST_F(MirolanRegRun, RawHexStoresExactBytes) {
  const std::string key = "HKCU\\Software\\Raw";
  ASSERT_EQ(Run({"add", key, "odd", "hex:REG_SZ", "410042"}).status, 0);
  ASSERT_EQ(Run({"add", key, "open", "hex:1", "41004200"}).status, 0);
  ASSERT_EQ(Run({"add", key, "list", "hex:REG_MULTI_SZ", "61000000 0000"}).status, 0);
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Raw", 0, KEY_READ, &raw), ERROR_SUCCESS);
  utils::ScopedHKey key_handle(raw);
  uint8_t data[8] = {};
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(raw, L"odd", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(utils::ReadRegString(HKEY_CURRENT_USER, L"Software\\Raw", L"odd", L"dflt"), L"dflt");
  EXPECT_EQ(utils::ReadRegString(HKEY_CURRENT_USER, L"Software\\Raw", L"open", L"dflt"), L"dflt");
  EXPECT_EQ(Run({"query", key, "odd"}).out,
            "HKEY_CURRENT_USER\\Software\\Raw\n    odd    REG_SZ    hex:410042\n");
  EXPECT_EQ(Run({"query", key, "list"}).out,
            "HKEY_CURRENT_USER\\Software\\Raw\n    list    REG_MULTI_SZ    a\n");
}

TEST_F(MirolanRegRun, DenyMakesWritesFailUntilAllowed) {
  ASSERT_EQ(Run({"deny", "HKCR\\Mirolan"}).status, 0);
  RunResult denied = Run({"add", "HKCR\\Mirolan\\shell", "", "REG_SZ", "x"});
  EXPECT_EQ(denied.status, 3);
  EXPECT_NE(denied.err.find("access denied"), std::string::npos) << denied.err;
  // The denial lives in the store, so this process sees it as well.
  EXPECT_FALSE(utils::RegisterUrlProtocol(L"Mirolan", L"Mirolan class", L"/x/L.exe"));
  EXPECT_TRUE(utils::WriteRegString(HKEY_CLASSES_ROOT, L"Other", L"v", L"ok"));

  ASSERT_EQ(Run({"allow", "HKEY_CLASSES_ROOT\\Mirolan"}).status, 0);
  EXPECT_EQ(Run({"add", "HKCR\\Mirolan\\shell", "", "REG_SZ", "x"}).status, 0);
  EXPECT_TRUE(utils::RegisterUrlProtocol(L"Mirolan", L"Mirolan class", L"/x/L.exe"));
}

TEST_F(MirolanRegRun, DeleteValueAndTree) {
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z\\a\\b", L"v", L"1"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z", L"keep", L"1"));
  ASSERT_TRUE(utils::WriteRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z", L"drop", L"1"));
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Z", "drop"}).status, 0);
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Z", "drop"}).status, 1);
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Z\\a"}).status, 0);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\Z"}).out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Z\n    keep    REG_SZ    1\n");
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE\\Z\\a"}).status, 1);
  EXPECT_EQ(Run({"delete", "HKLM"}).status, 2);
}

TEST_F(MirolanRegRun, DumpListsTheWholeTree) {
  ASSERT_TRUE(utils::WriteRegQword(HKEY_CURRENT_USER, L"Software\\Zorvane\\Mirolan\\Duration",
                                   L"FetchOpenglInfoMirolanStore.exe", 42));
  ASSERT_TRUE(utils::WriteRegString(HKEY_CURRENT_USER, L"Software\\Zorvane\\Mirolan\\Env", L"svid",
                                    L"abc"));
  RunResult dump = Run({"dump", "HKCU\\Software\\Zorvane"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out,
            "HKEY_CURRENT_USER\\Software\\Zorvane\n\n"
            "HKEY_CURRENT_USER\\Software\\Zorvane\\Mirolan\n\n"
            "HKEY_CURRENT_USER\\Software\\Zorvane\\Mirolan\\Duration\n"
            "    FetchOpenglInfoMirolanStore.exe    REG_QWORD    42 (0x2a)\n\n"
            "HKEY_CURRENT_USER\\Software\\Zorvane\\Mirolan\\Env\n"
            "    svid    REG_SZ    abc\n\n");
  RunResult everything = Run({"dump"});
  EXPECT_EQ(everything.status, 0);
  EXPECT_NE(everything.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\n"), std::string::npos);
  EXPECT_NE(everything.out.find(dump.out), std::string::npos);
}

TEST_F(MirolanRegRun, BadInputAndMissingKeysGiveTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"bogus"}, 2},
      {{"query"}, 2},
      {{"query", "HKXX\\a"}, 2},
      {{"query", "HKLM\\SOFTWARE\\Missing"}, 1},
      {{"query", "HKLM\\SOFTWARE", "missing"}, 1},
      {{"add", "HKLM\\A", "v", "REG_DWORD"}, 2},
      {{"add", "HKLM\\A", "v", "REG_DWORD", "4294967296"}, 2},
      {{"add", "HKLM\\A", "v", "REG_WORD", "1"}, 2},
      {{"add", "HKLM\\A", "v", "hex:REG_SZ", "123"}, 2},
      {{"add", "HKLM\\\\A", "v", "REG_SZ", "1"}, 2},
      {{"dump", "HKLM\\Missing"}, 1},
      {{"deny"}, 2},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.err.empty());
  }
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: mirolan-reg"), std::string::npos);
}

}  // namespace
