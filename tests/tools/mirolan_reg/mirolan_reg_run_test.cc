// The real mirolan-reg program, run as a child process against a fresh machine root.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/env/build_version.h"
#include "common/utils/registry.h"
#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/other_user.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;
using RunResult = test_support::CapturedRun;

class MirolanRegRun : public ::testing::Test {
 protected:
  // `prefix` runs the tool under another program (setpriv).
  RunResult Run(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    args.insert(args.begin(), MIROLAN_REG_PATH);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    RunResult result = test_support::RunCaptured(args, root_.path());
    EXPECT_NE(result.status, -1);
    return result;
  }

  mirolan_test::TempMachineRoot root_;
};

// Runs the tool as someone who may read the test's machine root but not write it: root's own
// writes ignore the files' modes, so root runs it as another user; any other user is such a
// reader itself once the modes refuse it writing (ScopedModes). nullopt when root cannot switch
// users, with the reason in `why`.
std::optional<std::vector<std::string>> ReaderWhoMayNotWrite(std::string* why) {
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (const auto reason = test_support::CannotRunAsAnotherUser()) {
    *why = *reason;
    return std::nullopt;
  }
  return test_support::AsAnotherUser();
}

// Gives paths the modes a case needs and, when it goes, the modes that let the test change and
// remove them again, whatever failed meanwhile.
class ScopedModes {
 public:
  ScopedModes() = default;
  ScopedModes(const ScopedModes&) = delete;
  ScopedModes& operator=(const ScopedModes&) = delete;
  ~ScopedModes() {
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it) {
      ::chmod(it->first.c_str(), it->second);
    }
  }
  ::testing::AssertionResult Set(const fs::path& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), mode) != 0) {
      return ::testing::AssertionFailure() << "cannot change the mode of " << path;
    }
    restore_.emplace_back(path, S_ISDIR(st.st_mode) ? 0755 : 0644);
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<std::pair<fs::path, mode_t>> restore_;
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

// The tool's own options, and a complaint that names the key, the cause in words and the
// Windows error number.
TEST_F(MirolanRegRun, OptionsAndComplaintsNameWhatWentWrong) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Z", "v", "REG_SZ", "x"}).status, 0);
  ASSERT_EQ(Run({"deny", "HKLM\\SOFTWARE\\Z"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // expected at the start of standard output
    std::vector<std::string> err;  // each expected within standard error
  };
  const Case cases[] = {
      {{"--version"}, 0, "mirolan-reg " + std::string(kBuildVersion) + "\n", {}},
      {{"--help"}, 0, "usage: mirolan-reg", {}},
      {{"--bogus"}, 2, "", {"mirolan-reg: unknown option '--bogus'; see mirolan-reg --help\n"}},
      {{"frobnicate"}, 2, "", {"unknown command: frobnicate"}},
      {{"query", "HKLM\\SOFTWARE\\Nope"}, 1, "",
       {"mirolan-reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope: not found (error 2)"}},
      {{"query", "HKLM\\SOFTWARE\\Z", "w"}, 1, "",
       {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Z value w: not found (error 2)"}},
      {{"add", "HKLM\\SOFTWARE\\Z", "v", "REG_SZ", "y"}, 3, "",
       {"mirolan-reg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Z", ": access denied (error 5)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << r.out;
    for (const std::string& fragment : c.err) {
      EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
    }
  }
}

// A registry store that cannot be opened (error 1011) is named with what is wrong with it.
TEST_F(MirolanRegRun, AStoreThatCannotBeOpenedNamesTheCause) {
  const fs::path file_root = root_.path() / "root-file";
  const fs::path registry_file = root_.path() / "registry-file";
  const fs::path store_folder = root_.path() / "store-folder";
  fs::create_directories(registry_file);
  fs::create_directories(store_folder / "registry" / "registry.db");
  std::ofstream(file_root) << "x";
  std::ofstream(registry_file / "registry") << "x";
  struct Case {
    fs::path root;
    std::string cause;
  };
  const Case cases[] = {
      {file_root, file_root.string() + " is no folder"},
      {registry_file, (registry_file / "registry").string() + " is no folder"},
      {store_folder,
       (store_folder / "registry" / "registry.db").string() + " refused (not a regular file)"},
      {"/proc/no-such-root", "/proc/no-such-root does not exist and could not be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.string());
    test_support::ScopedEnv root("MIROLAN_ROOT", c.root.string());
    const RunResult r = Run({"add", "HKCU\\SOFTWARE\\Z", "v", "REG_SZ", "x"});
    EXPECT_EQ(r.status, 3);
    // The store's own line on a refused file may come first.
    const std::string line =
        "mirolan-reg: HKEY_CURRENT_USER\\SOFTWARE\\Z: the registry store could not "
        "be opened (error 1011): " +
        c.cause + "\n";
    EXPECT_TRUE(r.err.ends_with(line)) << r.err;
  }
}

// Reading a machine root that is not there says so and leaves it not there; a root without a
// registry store is no machine either, nor a file in the root's place.
TEST_F(MirolanRegRun, QueryOnAMissingRootSaysSoAndCreatesNothing) {
  const fs::path missing = root_.path() / "no-such-root";
  const fs::path empty = root_.path() / "empty-root";
  const fs::path file = root_.path() / "file-root";
  fs::create_directories(empty);
  std::ofstream(file) << "not a folder";
  struct Case {
    fs::path root;
    const char* why;
  };
  for (const Case& c : {Case{missing, "(the folder does not exist)"},
                        Case{empty, "(it holds no registry store)"},
                        Case{file, "(it is no folder)"}}) {
    test_support::ScopedMachineRoot root(c.root);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "HKLM\\SOFTWARE"},
          std::vector<std::string>{"query", "HKLM\\SOFTWARE", "v"},
          std::vector<std::string>{"dump"}}) {
      SCOPED_TRACE(c.root.string() + " " + args[0] + " " + std::to_string(args.size()));
      const RunResult r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("no machine at " + c.root.string() + " " + c.why), std::string::npos)
          << r.err;
      EXPECT_TRUE(r.out.empty());
    }
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_TRUE(fs::is_regular_file(file));
}

// A machine root that one may read but not write (another user's): queries work, writes are
// refused as access denied, and the store is left as it was; both while the store's WAL files
// are there (a writer has it open) and after the last writer closed it.
TEST_F(MirolanRegRun, ReadOnlyRootCanBeQueried) {
  std::string why;
  const auto reader = ReaderWhoMayNotWrite(&why);
  if (!reader) GTEST_SKIP() << why;
  const mirolan_test::TempMachineRoot shared(test_support::Reach::kEveryone);
  if (shared.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  const std::string key = "HKLM\\SOFTWARE\\Zorvane\\Mirolan";
  const std::string shown = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvane\\Mirolan\n";
  ASSERT_EQ(Run({"add", key, "Version", "REG_SZ", "1.2.3"}).status, 0);
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Zorvane", "n", "REG_QWORD", "7"}).status, 0);
  const fs::path db = shared.path() / "registry" / "registry.db";
  ASSERT_TRUE(fs::exists(db));
  for (const bool wal_files : {true, false}) {
    SCOPED_TRACE(wal_files ? "with WAL files" : "closed store");
    if (!wal_files) {
      // The last connection to close checkpoints the store and removes its WAL files.
      sqlite3* handle = nullptr;
      ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_close(handle), SQLITE_OK);
      ASSERT_FALSE(fs::exists(db.string() + "-shm"));
    }
    ScopedModes read_only;
    for (const fs::path& folder : {shared.path(), db.parent_path()}) {
      ASSERT_TRUE(read_only.Set(folder, 0555));
    }
    for (const fs::path& file : fs::directory_iterator(db.parent_path())) {
      ASSERT_TRUE(read_only.Set(file, 0444));
    }

    const RunResult one = Run({"query", key, "Version"}, *reader);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, shown + "    Version    REG_SZ    1.2.3\n");
    const RunResult dump = Run({"dump", "HKCU"}, *reader);
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("    n    REG_QWORD"), std::string::npos) << dump.out;

    const RunResult write = Run({"add", key, "Version", "REG_SZ", "9"}, *reader);
    EXPECT_EQ(write.status, 3);
    EXPECT_NE(write.err.find("access denied (error 5)"), std::string::npos) << write.err;
    EXPECT_EQ(Run({"query", key, "Version"}).out, shown + "    Version    REG_SZ    1.2.3\n");
  }
}

// A store the system refuses to us, behind a folder on its way that we may not enter, is access
// denied (error 5), not an input/output error, and the folder that refused is named; for
// writing and reading commands alike. The tool runs as a user who may not enter that folder (as
// another user for root, ReaderWhoMayNotWrite), in roots it may enter up to the refusing
// folder: a folder above the machine root, and a machine root whose registry folder it may
// not enter.
TEST_F(MirolanRegRun, AStoreBehindAFolderWeMayNotEnterIsAccessDeniedNamingTheFolder) {
  std::string why;
  const auto refused_user = ReaderWhoMayNotWrite(&why);
  if (!refused_user) GTEST_SKIP() << why;
  const mirolan_test::TempMachineRoot shared(test_support::Reach::kEveryone);
  if (shared.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  const fs::path locked = shared.path() / "locked";
  const fs::path registry_locked = shared.path() / "registry-locked";
  for (const fs::path& root : {locked / "root", registry_locked}) {
    test_support::ScopedMachineRoot machine(root);
    ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\Z", "v", "REG_SZ", "x"}).status, 0);
  }
  // Up to the refusing folder, that user may enter.
  for (const fs::path& folder : {locked, registry_locked}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  struct Case {
    fs::path root;
    fs::path refusing;
  };
  for (const Case& c :
       {Case{locked / "root", locked}, Case{registry_locked, registry_locked / "registry"}}) {
    test_support::ScopedMachineRoot machine(c.root);
    // Not to be entered by anyone but root (no search permission).
    ScopedModes closed;
    ASSERT_TRUE(closed.Set(c.refusing, 0600));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "HKLM\\SOFTWARE\\Z", "w", "REG_SZ", "y"},
          std::vector<std::string>{"query", "HKLM\\SOFTWARE\\Z", "v"},
          std::vector<std::string>{"dump"}}) {
      SCOPED_TRACE(args[0] + " in " + c.root.string());
      const RunResult r = Run(args, *refused_user);
      EXPECT_EQ(r.status, 3);
      EXPECT_TRUE(r.err.ends_with(": access denied (error 5): the folder " + c.refusing.string() +
                                  " cannot be entered\n"))
          << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  test_support::ScopedMachineRoot machine(locked / "root");
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\Z", "w"}).status, 1) << "the refused add wrote nothing";
}

// A FIFO at the store's -journal (SQLite's open of it would wait for a writer for ever), for
// the store's owner and for a reader who may not write the store (uid 65534, the read-only open),
// and a folder in the store's place: every reading command ends at once with exit 3 and names
// the file and what is wrong with it. The runs are bounded, so that a wait fails the test.
TEST_F(MirolanRegRun, PlantedStoreFilesEndReadingCommandsWithTheirName) {
  // The reader may have to be another user (ReaderWhoMayNotWrite): the root lies where it can
  // enter.
  std::string why;
  const auto reader = ReaderWhoMayNotWrite(&why);
  if (!reader) GTEST_SKIP() << why;
  const mirolan_test::TempMachineRoot shared(test_support::Reach::kEveryone);
  if (shared.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  const std::string key = "HKLM\\SOFTWARE\\Zorvane";
  ASSERT_EQ(Run({"add", key, "Version", "REG_SZ", "1.2.3"}).status, 0);
  const fs::path db = shared.path() / "registry" / "registry.db";
  for (const fs::path& folder : {shared.path(), db.parent_path()}) {
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  const fs::path journal = db.string() + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0);
  const std::vector<std::string> bounded = {"/usr/bin/timeout", "60"};
  std::vector<std::string> as_reader = bounded;
  as_reader.insert(as_reader.end(), reader->begin(), reader->end());
  const std::string fifo_line = "registry: " + journal.string() + " refused (not a regular file)\n";
  for (const bool owner : {true, false}) {
    ScopedModes read_only;
    if (!owner) {
      ASSERT_TRUE(read_only.Set(db.parent_path(), 0555));
      ASSERT_TRUE(read_only.Set(db, 0444));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", key}, std::vector<std::string>{"dump"}}) {
      SCOPED_TRACE(args[0] + (owner ? "" : " as a reader who may not write"));
      const RunResult r = Run(args, owner ? bounded : as_reader);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err.substr(0, fifo_line.size()), fifo_line) << r.err;
      EXPECT_NE(r.err.find("the registry store could not be opened"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  EXPECT_TRUE(fs::is_fifo(journal));

  fs::remove(journal);
  fs::remove(db);
  fs::create_directory(db);
  const RunResult folder = Run({"query", key}, bounded);
  EXPECT_EQ(folder.status, 3);
  EXPECT_EQ(folder.err.find("no machine"), std::string::npos) << folder.err;
  EXPECT_NE(folder.err.find("registry: " + db.string() + " refused (not a regular file)\n"),
            std::string::npos)
      << folder.err;
}

// A damaged store: a listed subkey whose name does not open it and a value whose type is no
// 32-bit number. The dump shows everything else, names each entry it could not read, and
// fails.
TEST_F(MirolanRegRun, DumpOfADamagedStoreNamesWhatItCouldNotRead) {
  const std::string top = "HKCU\\Software\\T";
  for (const char* value : {"v0", "v1", "v2"}) {
    ASSERT_EQ(Run({"add", top, value, "REG_DWORD", "1"}).status, 0);
  }
  for (const char* sub : {"a", "b", "c\\deep"}) {
    ASSERT_EQ(Run({"add", top + "\\" + sub, "x", "REG_SZ", "1"}).status, 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "registry" / "registry.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE keys SET name = 'renamed' WHERE fold = 'B';"
                         "UPDATE reg_values SET type = 4294967297 WHERE fold = 'V1';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

  const RunResult r = Run({"dump", top}, {"/usr/bin/timeout", "60"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "HKEY_CURRENT_USER\\Software\\T\n"
            "    v0    REG_DWORD    1 (0x1)\n"
            "    v2    REG_DWORD    1 (0x1)\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\T\\a\n"
            "    x    REG_SZ    1\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\T\\c\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\T\\c\\deep\n"
            "    x    REG_SZ    1\n"
            "\n");
  EXPECT_EQ(r.err,
            "mirolan-reg: HKEY_CURRENT_USER\\Software\\T value number 2: the registry store is "
            "damaged (error 1015)\n"
            "mirolan-reg: HKEY_CURRENT_USER\\Software\\T subkey number 2: the registry store is "
            "damaged (error 1015)\n");
  const RunResult query = Run({"query", top}, {"/usr/bin/timeout", "60"});
  EXPECT_EQ(query.status, 3);
  EXPECT_NE(query.out.find("HKEY_CURRENT_USER\\Software\\T\\c\n"), std::string::npos);
}

}  // namespace
