// MirolanInstaller.exe as a whole, in a fresh machine root per test with its own back end on
// loopback (one small store package): start-up, the silent run through the engine, shut-down, the single-instance rule between real processes, the firewall
// rule's life and the self-update exit.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include "common/env/product_env.h"
#include "common/ipc/client_table.h"
#include "common/ipc/shm/shm.h"
#include "common/utils/firewall.h"
#include "common/utils/registry.h"
#include "platform/base/wide.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_name.h"
#include "platform/kernel/scoped_handle.h"
#include "platform/kernel/shared_object.h"
#include "platform/machine/known_folders.h"
#include "src/global_config/install_trailer.h"
#include "tests/src/boot/install_log.h"
#include "tests/src/boot/installer_process.h"
#include "tests/support/child_process/child_process.h"
#include "tests/support/component_backend/component_backend.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/process_state.h"
#include "tests/support/test_util/read_to_end.h"
#include "tests/support/test_util/scoped_env.h"
#include "tests/support/test_util/scoped_machine_root.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/victim.h"
#include "tests/support/test_util/watched_process.h"
#include "tests/support/ui_display/ui_display.h"

namespace boot_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr wchar_t kEnvKey[] = L"SOFTWARE\\Zorvane\\Mirolan\\Env";
constexpr wchar_t kRule[] = L"Mirolan Installer";
constexpr wchar_t kMarkerKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    L"{365ADADE-814B-400C-877C-95E9F684BBEB}";

class BootProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty()) << folder_.error();
    dir_ = folder_.path();
    fs::create_directories(root());
    fs::create_directories(tmp());
    // The test reads and writes the same registry store and kernel objects as its children.
    machine_root_.emplace(root());
    ASSERT_TRUE(test_support::PackArchive(backend_root() / "files" / "MirolanStore.7z",
                                          test_support::StorePackage()));
    ASSERT_TRUE(StartBackend(nullptr));
  }
  void TearDown() override {
    backend_.Stop();
    machine_root_.reset();
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path backend_root() const { return dir_ / "backend"; }

  // (Re)starts the back end; a null `replies` keeps the default component-info reply.
  bool StartBackend(const json& replies) {
    backend_.Stop();
    json description = {
        {"components", {test_support::ComponentEntry("MirolanStore", 1, "1.0.0.1")}}};
    if (!replies.is_null()) description["replies"] = replies;
    return backend_.Start(backend_root(), description);
  }
  // The default component-info reply, held back for `delay_ms` the first time it is asked for.
  json DelayedFirstReply(int delay_ms) const {
    const json body = test_support::CompInfoReply(
        {test_support::ComponentEntry("MirolanStore", 1, "1.0.0.1")}, "1.0.0.1", "");
    return {{"/v3/dezod_client_update",
             {{{"delay_ms", delay_ms}, {"body", body}}, {{"body", body}}}}};
  }
  // Packs the store package again with a setup program that starts a long sleep, writes its
  // pid to "kid" and its own to "setup" in the machine root, and then waits for the sleep or,
  // with `leave`, ends at once.
  bool PackStoreWithSleepingSetup(bool leave) const {
    std::vector<test_support::PackedFile> files = test_support::StorePackage();
    files.front().content =
        "#!/bin/sh\n"
        "cd \"$MIROLAN_ROOT\"\n"
        "put() { echo \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"; }\n"
        "sleep 600 &\n"
        "put $! kid\n"
        "put $$ setup\n" +
        std::string(leave ? "exit 0\n" : "wait\n");
    return test_support::PackArchive(backend_root() / "files" / "MirolanStore.7z", files);
  }
  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path temp_product() const { return tmp() / "Zorvane" / "Mirolan"; }
  fs::path log_file() const { return temp_product() / "mirolan_install.log"; }
  fs::path leftover() const { return temp_product() / "install-resources" / "old" / "7za.dll"; }

  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env = {
        {"MIROLAN_ROOT", root().string()},
        {"TMPDIR", tmp().string()},
        {"MIROLAN_API_BASE", backend_.base_url()},
        {"MIROLAN_API_TEST_BASE", backend_.base_url()},
        // No display unless a test gives its own: a box must never wait for a person.
        {"DISPLAY", ""},
    };
    env.merge(backend_.ReportEnv());
    for (auto& [name, value] : extra) env[name] = value;
    return env;
  }

  bool StartInstaller(ChildProgram& child, std::vector<std::string> args,
                      std::map<std::string, std::string> env = {}, const char* name = "a") {
    args.insert(args.begin(), MIROLAN_INSTALLER);
    return child.Start(args, Env(std::move(env)), dir_ / (std::string("stderr-") + name));
  }

  ExitStatus RunInstaller(std::vector<std::string> args,
                          std::map<std::string, std::string> env = {}) {
    ChildProgram child;
    if (!StartInstaller(child, std::move(args), std::move(env))) return {};
    return child.Wait();
  }

  // Starts the installer in window mode on `display` while another holds the single-instance
  // mutex, and waits for its refusal box: the box's window id, empty when none showed.
  std::string StartRefusedWithItsBox(ChildProgram& refused, const std::string& display) {
    if (!StartInstaller(refused, {"--mode=0", "--disable-self-update=1"}, {{"DISPLAY", display}})) {
      return "";
    }
    std::string box;
    WaitUntil([&] {
      box = test_support::RunOnDisplay(
                {"xdotool", "search", "--onlyvisible", "--class", "^mirolan_install_messagebox$"})
                .out;
      return !box.empty();
    });
    return box.substr(0, box.find('\n'));
  }

  // Presses the refusal box's confirm button ("确认", the only one, at its padding of 130) and
  // waits for the installer to end.
  ExitStatus PressConfirmAndWait(ChildProgram& refused, const std::string& box) {
    test_support::RunOnDisplay(
        {"xdotool", "mousemove", "--window", box, "380", "190", "click", "1"});
    return refused.Wait();
  }

  std::string Stderr(const char* name = "a") const {
    return ReadText(dir_ / (std::string("stderr-") + name));
  }

  void MakeLeftover() {
    fs::create_directories(leftover().parent_path());
    std::ofstream(leftover()) << "from an earlier run";
  }

  std::wstring Svid(platform::HKEY hive) {
    return utils::ReadRegString(hive, kEnvKey, L"svid", L"<none>");
  }

  bool KeyExists(const wchar_t* path) {
    utils::ScopedHKey key;
    return platform::RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, path, 0, platform::KEY_READ,
                                   key.receive()) == 0;
  }

  std::vector<json> Events(const std::string& name = "") {
    return backend_.ReceivedEvents(name);
  }

  std::vector<std::string> LogLines() { return boot_test::LogLinesOf(log_file()); }

  bool MutexExists() {
    return bool(platform::ScopedHandle(platform::OpenMutexW(L"Global\\MirolanInstaller.exe")));
  }

  test_support::TempDir folder_{"mirolan-boot"};  // removed last
  fs::path dir_;
  std::optional<test_support::ScopedMachineRoot> machine_root_;
  test_support::BackendProcess backend_{MIROLAN_BACKEND_BIN};
};

TEST_F(BootProcessTest, SilentRun_StartsRunsTheEngineAndShutsDown) {
  MakeLeftover();
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);

  const std::wstring svid = Svid(platform::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(svid.size(), 32u) << platform::WideToUtf8(svid);
  EXPECT_TRUE(std::all_of(svid.begin(), svid.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
  })) << platform::WideToUtf8(svid);
  EXPECT_EQ(Svid(platform::HKEY_CURRENT_USER), svid);
  // Cleared at start; the engine then writes only its archive library there.
  EXPECT_FALSE(fs::exists(leftover())) << "leftovers are cleared";
  EXPECT_TRUE(fs::exists(temp_product() / "install-resources" / "7za.dll"));
  EXPECT_EQ(test_support::SetupRuns(root()).size(), 1u) << "the store's setup program ran";
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "the rule is gone after exit";
  EXPECT_FALSE(MutexExists()) << "nobody holds the instance mutex any more";
  EXPECT_TRUE(KeyExists(kMarkerKey));

  ASSERT_EQ(Events("env_status").size(), 1u);
  const json env = Events("env_status")[0].at("params");
  EXPECT_EQ(env.at("source"), "MirolanInstaller.exe");
  for (const char* key : {"hyperv_state", "vt_state", "vt_support", "ept_state"}) {
    EXPECT_TRUE(env.contains(key)) << key;
  }
  const std::vector<json> actions = Events("common_action");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].at("params").at("state"), "start");
  EXPECT_EQ(actions[1].at("params").at("state"), "complete");
  EXPECT_TRUE(Events("dt_error").empty());
  EXPECT_EQ(Stderr().find("failed with exit code"), std::string::npos) << Stderr();
}

// --help, --version and unknown options are answered before start-up: nothing is logged,
// registered or reported, and no instance mutex is taken.
TEST_F(BootProcessTest, HelpVersionAndUnknownOptionsEndBeforeStartUp) {
  test_support::ScopedEnv tmpdir("TMPDIR", tmp().string());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: MirolanInstaller.exe [options]", ""},
      {{"/S", "--version"}, 0, "MirolanInstaller.exe ", ""},
      {{"--mode=2", "--frobnicate=1"}, 64, "",
       "MirolanInstaller.exe: unknown option '--frobnicate'; see MirolanInstaller.exe --help\n"},
      {{"--disable-self-update=1", "--mode"}, 64, "",
       "MirolanInstaller.exe: option --mode needs a value; see MirolanInstaller.exe --help\n"},
      {{"--mode=abc"}, 64, "",
       "MirolanInstaller.exe: invalid value 'abc' for option --mode; see MirolanInstaller.exe "
       "--help\n"},
      {{"--mode=2", "--force-channel=xyz"}, 64, "",
       "MirolanInstaller.exe: invalid value 'xyz' for option --force-channel; see "
       "MirolanInstaller.exe --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {MIROLAN_INSTALLER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test_support::CapturedRun r = test_support::RunCaptured(args, dir_);
    EXPECT_EQ(r.status, c.code);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(log_file()));
  EXPECT_FALSE(fs::exists(root() / "registry"));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt);
}

// A machine root that cannot hold the machine's state is named with its cause before anything
// starts: no request, no log, no registry.
TEST_F(BootProcessTest, UnusableMachineRootIsNamedBeforeAnyRequest) {
  const fs::path file_root = dir_ / "a-file";
  std::ofstream(file_root) << "not a folder";
  struct Case {
    fs::path root;
    std::string cause;
  };
  for (const Case& c : {Case{"/proc/mirolan-x", "its registry folder cannot be made: "},
                        Case{file_root, "its registry folder cannot be made: "}}) {
    SCOPED_TRACE(c.root.string());
    const test_support::RootObjectsGuard objects(c.root);
    const ExitStatus status =
        RunInstaller({"--mode=2", "--disable-self-update=1"}, {{"MIROLAN_ROOT", c.root.string()}});
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 73);
    EXPECT_EQ(Stderr().rfind("MirolanInstaller.exe: the machine root " + c.root.string() +
                                 " cannot be used: " + c.cause,
                             0),
              0u)
        << Stderr();
    EXPECT_NE(Stderr().find("; nothing was installed (see MIROLAN_ROOT)\n"), std::string::npos);
  }
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_FALSE(fs::exists(log_file()));
}

// FIFOs planted in the machine root, whose opens would wait for a writer for ever: at the
// registry store's -journal (SQLite opens it to look for a crashed writer) the root is unusable,
// said with the file's name before any request; at drive_facts.json the file is refused, named,
// and the run goes on with the real facts. Either way the installer ends within the bound.
TEST_F(BootProcessTest, FifosInTheMachineRootAreNamedAndNeverWaitedOn) {
  const fs::path journal = root() / "registry" / "registry.db-journal";
  fs::create_directories(journal.parent_path());
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 73);
  EXPECT_NE(Stderr().find("MirolanInstaller.exe: the machine root " + root().string() +
                          " cannot be used: its registry store " + journal.string() +
                          " refused (not a regular file); nothing was installed"),
            std::string::npos)
      << Stderr();
  EXPECT_TRUE(backend_.Requests().empty());
  ASSERT_TRUE(fs::remove(journal));

  const fs::path facts = root() / "drive_facts.json";
  ASSERT_EQ(::mkfifo(facts.c_str(), 0600), 0);
  status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited) << Stderr();
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_NE(Stderr().find("machine root: " + facts.string() + " refused (not a regular file)\n"),
            std::string::npos)
      << Stderr();
  EXPECT_TRUE(fs::is_fifo(facts));
}

// %TEMP% always exists where the installer comes from: a $TMPDIR naming a missing folder is
// made (private to its user) and holds the log; one that cannot be made is said on the standard
// error stream, and the failure line then names no log.
TEST_F(BootProcessTest, MissingTempFolderIsMadeOrTheMissingLogIsSaid) {
  const fs::path missing = dir_ / "missing" / "tmp";
  ASSERT_EQ(RunInstaller({"--mode=2", "--disable-self-update=1"}, {{"TMPDIR", missing.string()}})
                .code,
            0)
      << Stderr();
  EXPECT_TRUE(fs::is_regular_file(missing / "Zorvane" / "Mirolan" / "mirolan_install.log"));
  struct stat st {};
  ASSERT_EQ(::stat(missing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(missing.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Stderr(), "");

  // A failing run without a log: the component's MD5 does not match.
  json body = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "1.0.0.1")}, "1.0.0.1", "");
  body["data"]["components"][0]["md5"] = "00000000000000000000000000000000";
  ASSERT_TRUE(StartBackend({{"/v3/dezod_client_update", {{"body", body}}}}));
  const fs::path file = dir_ / "a-file";
  std::ofstream(file) << "not a folder";
  struct Case {
    fs::path tmpdir;
    std::string cause;
  };
  for (const Case& c : {Case{"/proc/mirolan-tmp", "No such file or directory"},
                        Case{file, "it is a file"}}) {
    SCOPED_TRACE(c.tmpdir.string());
    const ExitStatus status =
        RunInstaller({"--mode=2", "--disable-self-update=1"}, {{"TMPDIR", c.tmpdir.string()}});
    ASSERT_TRUE(status.exited);
    const std::string err = Stderr();
    EXPECT_EQ(status.code, 7) << err;
    EXPECT_EQ(err.rfind("MirolanInstaller.exe: no log can be written: the temporary folder " +
                            c.tmpdir.string() + " cannot be made: " + c.cause + " (see TMPDIR)\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("MirolanInstaller.exe: failed with exit code 7 (MD5 mismatch of a "
                       "downloaded component); no log was written\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("log: "), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_regular_file(file));
}

// A description typed with --from-source that does not parse is ignored, as always, and said
// where it was typed as well as in the log.
TEST_F(BootProcessTest, FromSourceThatDoesNotParseIsSaidAndIgnored) {
  const ExitStatus status =
      RunInstaller({"--mode=2", "--disable-self-update=1", "--from-source={\"channel_id\":"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Stderr().rfind("MirolanInstaller.exe: the install description of --from-source does "
                           "not parse ([json.exception.parse_error.101] ",
                           0),
            0u)
      << Stderr();
  EXPECT_NE(Stderr().find("); it is ignored\n"), std::string::npos);
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("InitInstallConfig: parse install json failed: ") != std::string::npos;
  }));
}

// Links planted by someone else where the installer writes: at "Zorvane" in the temporary
// folder and at the download's data and resume files. The run succeeds, writes nothing
// through them, and its log, in a fresh private sibling, names the refused folder.
TEST_F(BootProcessTest, SilentRun_PlantedLinksInTempAndDownloadAreNotWrittenThrough) {
  fs::create_directories(dir_ / "outside");
  const test_support::Victim victim(dir_ / "outside");
  victim.PlantAt(tmp() / "Zorvane", test_support::Victim::Plant::kLink);
  const fs::path component = root() / "drive_c" / "MirolanData" / "Component";
  fs::create_directories(component);
  fs::create_symlink(victim.file(), component / "MirolanStore.7z.surge");
  fs::create_symlink(victim.file(), component / "MirolanStore.7z.surgeindex");

  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_TRUE(victim.Untouched());
  EXPECT_TRUE(fs::is_symlink(tmp() / "Zorvane"));
  const fs::path sibling = tmp() / ("Zorvane-" + std::to_string(::geteuid()) + "-1") / "Mirolan";
  const std::vector<std::string> lines = boot_test::LogLinesOf(sibling / "mirolan_install.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Open: temp folder " + temp_product().string() + " not used (link), using " +
                          sibling.string()),
            lines.end());
  EXPECT_TRUE(fs::exists(sibling / "install-resources" / "7za.dll"));
}

// A link at the log's own name and at the package's name.
TEST_F(BootProcessTest, SilentRun_LinksAtTheLogAndThePackageAreNotWrittenThrough) {
  fs::create_directories(dir_ / "outside");
  const test_support::Victim victim(dir_ / "outside");
  fs::create_directories(temp_product());
  fs::permissions(tmp() / "Zorvane", fs::perms::owner_all);
  fs::permissions(temp_product(), fs::perms::owner_all);
  fs::create_symlink(victim.file(), log_file());
  const fs::path component = root() / "drive_c" / "MirolanData" / "Component";
  fs::create_directories(component);
  fs::create_symlink(victim.file(), component / "MirolanStore.7z");
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_TRUE(victim.Untouched());
  EXPECT_TRUE(fs::is_symlink(log_file()));
}

// "Zorvane" in the temporary folder belongs to another user: left alone, a sibling is used.
TEST_F(BootProcessTest, SilentRun_ForeignTempFolderIsNotUsed) {
  if (const auto why = test_support::CannotGiveFilesAway()) GTEST_SKIP() << *why;
  fs::create_directories(tmp() / "Zorvane");
  ASSERT_EQ(::chown((tmp() / "Zorvane").c_str(), 65534, 65534), 0);
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  EXPECT_TRUE(fs::is_empty(tmp() / "Zorvane"));
  struct stat st {};
  ASSERT_EQ(::stat((tmp() / "Zorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  const fs::path sibling = tmp() / ("Zorvane-" + std::to_string(::geteuid()) + "-1") / "Mirolan";
  const std::vector<std::string> lines = boot_test::LogLinesOf(sibling / "mirolan_install.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Open: temp folder " + temp_product().string() +
                          " not used (owned by another user), using " + sibling.string()),
            lines.end());
}

// The data folder is a link: the install fails with code 2 and writes nothing through it.
TEST_F(BootProcessTest, SilentRun_LinkedDataFolderFailsWithCode2) {
  fs::create_directories(dir_ / "outside");
  const test_support::Victim victim(dir_ / "outside");
  victim.PlantAt(root() / "drive_c" / "MirolanData", test_support::Victim::Plant::kLink);
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 2) << Stderr();
  EXPECT_TRUE(victim.Untouched());
  EXPECT_TRUE(fs::is_symlink(root() / "drive_c" / "MirolanData"));
}

// Links planted at the two databases in the user's "db" folder (the app-install table and the
// reporting queue), or at the folder itself, to another SQLite database, to someone else's
// folder or dangling: the install still succeeds (reporting without its queue, the app-install
// table left alone), nothing outside is written, the links stay, and the refusal is logged.
TEST_F(BootProcessTest, SilentRun_LinksAtTheDatabasesAndTheirFolderAreNotFollowed) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  const test_support::Victim victim(outside);
  const fs::path other_db = outside / "other.db";
  auto bytes = [](const fs::path& path) { return ReadText(path); };
  const auto appdata = platform::KnownFolderPath(platform::CSIDL_APPDATA);
  ASSERT_TRUE(appdata);
  const fs::path db = *appdata / "Zorvane" / "Mirolan" / "db";
  const fs::path states = db / "install_states.db";
  const fs::path queue = db / "tq_MIROLANINSTALL01_0e.db";
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // place, target
    fs::path refused;
  };
  const Case cases[] = {
      {"both files: another database and dangling",
       {{states, other_db}, {queue, outside / "made.db"}}, states},
      {"the folder to someone else's", {{db, victim.folder()}}, db},
      {"the folder dangling", {{db, outside / "made.d"}}, db},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(db);
    fs::remove_all(temp_product());
    {
      SQLite::Database other(other_db.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      other.exec("CREATE TABLE IF NOT EXISTS theirs(a)");
    }
    const std::string other_bytes = bytes(other_db);
    fs::create_directories(db.parent_path());
    if (c.links.front().first != db) fs::create_directories(db);
    for (const auto& [place, target] : c.links) fs::create_symlink(target, place);

    const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << Stderr();
    EXPECT_TRUE(victim.Untouched());
    EXPECT_EQ(bytes(other_db), other_bytes);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(outside)) {
      const std::string name = entry.path().filename().string();
      if (name != "other.db" && name != "victim.txt" && name != "victim.d") made.push_back(name);
    }
    EXPECT_TRUE(made.empty()) << made.front();
    for (const auto& [place, target] : c.links) EXPECT_TRUE(fs::is_symlink(place)) << place;
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "OpenTable: install_states.db not opened: " + c.refused.string() +
                            " refused (link)"),
              lines.end());
  }
}

TEST_F(BootProcessTest, SilentRun_LogFollowsTheStartUpAndShutDownOrder) {
  ASSERT_EQ(RunInstaller({"--mode=2", "--disable-self-update=1"}).code, 0);
  const std::vector<std::string> lines = LogLines();
  auto index_of = [&](const std::string& start) -> long {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(start, 0) == 0) return static_cast<long>(i);
    }
    return -1;
  };
  const long log_start = index_of(" log start");
  const long config = index_of("Init: install version: ");
  const long engine = index_of("InstallMain: request compinfo success");
  const long log_end = index_of(" log end");
  ASSERT_GE(log_start, 0);
  EXPECT_LT(log_start, config);
  EXPECT_LT(config, engine);
  EXPECT_LT(engine, log_end);
  EXPECT_EQ(log_end, static_cast<long>(lines.size()) - 2) << "only the rule follows the end";
  EXPECT_EQ(index_of("Initialize: fatal: CoInitializeEx fail"), -1);
  EXPECT_EQ(index_of("Initialize: self update, exit..."), -1);
}

TEST_F(BootProcessTest, SilentRun_EngineCodeIsTheExitCode) {
  json body = test_support::CompInfoReply(
      {test_support::ComponentEntry("MirolanStore", 1, "1.0.0.1")}, "1.0.0.1", "");
  body["data"]["components"][0]["md5"] = "00000000000000000000000000000000";
  ASSERT_TRUE(StartBackend({{"/v3/dezod_client_update", {{"body", body}}}}));
  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 7);
  const std::vector<json> errors = Events("dt_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("params").at("error_code"), "7");
  EXPECT_FALSE(KeyExists(kMarkerKey)) << "no completion marker for a failed install";
  // The last line on the standard error stream: the code, its meaning and the log.
  std::string last = Stderr();
  ASSERT_FALSE(last.empty());
  last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, "MirolanInstaller.exe: failed with exit code 7 (MD5 mismatch of a downloaded "
                  "component); log: " + log_file().string());
  EXPECT_EQ(Events("common_action").size(), 1u) << "start only";
}

TEST_F(BootProcessTest, RefusedWhileAnotherProcessHoldsTheMutex) {
  struct Case {
    const char* mode;
    bool box_shown;
  };
  for (const Case& c : {Case{"--mode=2", false}, Case{"--mode=0", true}}) {
    SCOPED_TRACE(c.mode);
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
    ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");
    MakeLeftover();
    // The running installer's rule points at its own file elsewhere.
    utils::AllowAppThroughFirewall(kRule, L"/opt/running/MirolanInstaller.exe");

    const ExitStatus status = RunInstaller({c.mode, "--disable-self-update=1"});
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << "a refused start exits with 0";

    // The reporter's start-up records the machine id before the single-instance check.
    EXPECT_NE(Svid(platform::HKEY_LOCAL_MACHINE), L"<none>");
    EXPECT_EQ(Svid(platform::HKEY_CURRENT_USER), Svid(platform::HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(fs::exists(leftover())) << "the running installer's resources stay";
    EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::wstring(L"/opt/running/MirolanInstaller.exe"))
        << "the running installer keeps its rule";
    const std::vector<json> errors = Events("dt_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("params").at("error_code"), "101");
    EXPECT_EQ(errors[0].at("params").at("card_id"), "installing_card");
    EXPECT_TRUE(Events("env_status").empty());
    EXPECT_TRUE(Events("common_action").empty()) << "no front end ran";
    const bool box = Stderr().find("message box: 下载提示: 检测到有另一安装进程运行中。") !=
                     std::string::npos;
    EXPECT_EQ(box, c.box_shown);
    EXPECT_NE(Stderr().find("MirolanInstaller.exe: another installer runs; this one leaves\n"),
              std::string::npos)
        << Stderr();

    holder.Stop();
    backend_.ForgetReceivedEvents();
    fs::remove_all(temp_product() / "install-resources");
  }
}

// The /dev/shm file of kernel object `name` in the test's machine root (the installer's too).
std::string ObjectFile(const std::wstring& name) {
  return "/dev/shm" + platform::kernel_detail::ResolveObjectName(name).shm_name;
}

// The installer's IPC ring: it listens on its client's channel in the global namespace (it runs
// elevated).
std::wstring InstallerRing() {
  return shm::FullName("__QU_CONN__64__8__" + ipc::GetClientName(10008), true);
}

// A copy of `program` that user 65534 may run (the build folder may be closed to it), in a
// folder of its own that the test removes.
fs::path ProgramForEveryone(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = folder / program.filename();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

// User 65534 made the file of an object the installer uses (mode 0666) and holds its first
// byte locked for as long as it runs. The file is refused at once (access denied) instead of
// waited on: on the single-instance mutex that is a refused start, since the open failed for
// another reason than "not found"; on the IPC ring the installer runs without its channel. Either
// way the run ends in its ordinary time, and the planted file is left alone.
TEST_F(BootProcessTest, SquattedObjectFilesOfAnotherUserMakeNoWaitEndless) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  // Where user 65534 may pass through, whatever $TMPDIR is.
  const test_support::TempDir folder("mirolan-squatter", test_support::Reach::kEveryone);
  if (folder.path().empty()) GTEST_SKIP() << test_support::kNoFolderForEveryone;
  const fs::path planter = ProgramForEveryone(PLANTED_OBJECT, folder.path());

  using Clock = std::chrono::steady_clock;
  const auto ordinary_start = Clock::now();
  const ExitStatus ordinary = RunInstaller({"--mode=2", "--disable-self-update=1"});
  const auto ordinary_time = Clock::now() - ordinary_start;
  ASSERT_TRUE(ordinary.exited);
  backend_.ForgetReceivedEvents();

  struct Case {
    const char* object;
    std::wstring name;
    bool refused_start;
  };
  for (const Case& c : {Case{"single-instance mutex", L"Global\\MirolanInstaller.exe", true},
                        Case{"IPC ring", InstallerRing(), false}}) {
    SCOPED_TRACE(c.object);
    const std::string path = ObjectFile(c.name);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> remove_planted(
        &path, [](const std::string* p) { ::unlink(p->c_str()); });
    test_support::ChildProcess squatter;
    ASSERT_TRUE(squatter.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", planter.string(), path}));
    ASSERT_EQ(squatter.ReadLine(std::chrono::seconds(10)), "held");

    const auto start = Clock::now();
    const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
    const auto took = Clock::now() - start;
    ASSERT_TRUE(status.exited) << "still running after a minute";
    const auto ms = [](Clock::duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << c.object << " squatted: the run took " << ms(took) << " ms (ordinary run "
              << ms(ordinary_time) << " ms)\n";
    EXPECT_LT(took, ordinary_time + std::chrono::seconds(10));

    const std::vector<json> errors = Events("dt_error");
    if (c.refused_start) {
      EXPECT_EQ(status.code, 0) << "a refused start exits with 0";
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].at("params").at("error_code"), "101");
      EXPECT_TRUE(Events("env_status").empty());
    } else {
      EXPECT_EQ(status.code, ordinary.code) << "the run itself goes as without the squatter";
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(Events("env_status").size(), 1u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << "the planted file was removed";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    squatter.Stop();
    backend_.ForgetReceivedEvents();
  }
}

// -1 written into the count of the installer's receive semaphore while it runs (by a stray
// write, or another process of the user): the damage is reported once, the receive task does
// not spin, and the installer still ends.
TEST_F(BootProcessTest, DamagedReceiveSemaphoreDoesNotKeepTheInstallerRunning) {
  // The installer waits three seconds for its component list: time to damage the count.
  ASSERT_TRUE(StartBackend(DelayedFirstReply(3000)));
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, {"--mode=2", "--disable-self-update=1"}));
  const std::string path = ObjectFile(L"_cond_sem__waiter_cond___RD_CONN__" +
                                      platform::Utf8ToWide(ipc::GetClientName(10008)));
  int fd = -1;
  ASSERT_TRUE(WaitUntil([&] { return (fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) >= 0; }));
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(page, MAP_FAILED);
  auto* header = static_cast<platform::kernel_detail::SharedHeader*>(page);
  std::atomic_ref<int32_t>(header->semaphore.count).store(-1);

  const ExitStatus status = installer.Wait();
  ::munmap(page, 4096);
  ASSERT_TRUE(status.exited) << "still running after a minute";
  EXPECT_EQ(status.code, 0);
  const std::string err = Stderr();
  const size_t first = err.find("is damaged: semaphore count out of range");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("is damaged", first + 1), std::string::npos) << "reported more than once";
}

TEST_F(BootProcessTest, RefusedInstanceOfTheSameFileLeavesTheRuleInPlace) {
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");
  const std::wstring own = platform::WideFromPath(fs::canonical(MIROLAN_INSTALLER));
  utils::AllowAppThroughFirewall(kRule, own);
  ASSERT_EQ(RunInstaller({"--mode=2", "--disable-self-update=1"}).code, 0);
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), own);
}

TEST_F(BootProcessTest, StartsNormallyAfterTheHolderWasKilled) {
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");
  ::kill(holder.pid(), SIGKILL);
  holder.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !MutexExists(); }));

  MakeLeftover();
  ASSERT_EQ(RunInstaller({"--mode=2", "--disable-self-update=1"}).code, 0);
  EXPECT_NE(Svid(platform::HKEY_LOCAL_MACHINE), L"<none>");
  EXPECT_FALSE(fs::exists(leftover()));
  EXPECT_TRUE(Events("dt_error").empty());
}

TEST_F(BootProcessTest, TwoInstallers_SecondIsRefusedAndTheRuleLivesWithTheFirst) {
  // The first installer waits three seconds for its component list.
  ASSERT_TRUE(StartBackend(DelayedFirstReply(3000)));
  ChildProgram first;
  ASSERT_TRUE(StartInstaller(first, {"--mode=2", "--disable-self-update=1"}, {}, "first"));
  // The environment event is sent once start-up is over (the machine id is recorded earlier,
  // at the reporter's start).
  ASSERT_TRUE(WaitUntil([&] { return !Events("env_status").empty(); }));
  const std::wstring own = platform::WideFromPath(fs::canonical(MIROLAN_INSTALLER));
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), own) << "the rule exists while running";
  EXPECT_TRUE(MutexExists());
  EXPECT_NE(Svid(platform::HKEY_LOCAL_MACHINE), L"<none>");

  ChildProgram second;
  ASSERT_TRUE(StartInstaller(second, {"--mode=2", "--disable-self-update=1"}, {}, "second"));
  const ExitStatus refused = second.Wait();
  ASSERT_TRUE(refused.exited);
  EXPECT_EQ(refused.code, 0);
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), own) << "the refused one left the rule alone";
  EXPECT_EQ(Events("dt_error").size(), 1u);

  const ExitStatus done = first.Wait();
  ASSERT_TRUE(done.exited);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt);
  EXPECT_EQ(Events("env_status").size(), 1u) << "sent by the first only";
}

TEST_F(BootProcessTest, KilledInstaller_NextStartRunsAndTakesTheRuleOver) {
  ASSERT_TRUE(StartBackend(DelayedFirstReply(5000)));
  ChildProgram first;
  ASSERT_TRUE(StartInstaller(first, {"--mode=2", "--disable-self-update=1"}, {}, "first"));
  // Killed while it waits for its component list.
  // The environment event is sent once start-up is over (the machine id is recorded earlier,
  // at the reporter's start).
  ASSERT_TRUE(WaitUntil([&] { return !Events("env_status").empty(); }));
  first.Kill(SIGKILL);
  EXPECT_FALSE(first.Wait().exited);
  // A killed installer's instance mutex is gone once it was reaped.
  EXPECT_FALSE(MutexExists());

  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(Events("dt_error").empty()) << "not refused";
  EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "the same file's rule is ours";
}

// A window run with nowhere to show the window is no success: it says so and fails.
TEST_F(BootProcessTest, WindowModesWithoutADisplayFailAndSaySo) {
  struct Case {
    const char* mode;
    const char* display;  // "" removes DISPLAY
    const char* why;
  };
  for (const Case& c : {Case{"--mode=0", "", "no display (DISPLAY is not set)"},
                        Case{"--mode=1", "", "no display (DISPLAY is not set)"},
                        Case{"/S", "", "no display (DISPLAY is not set)"},
                        Case{"--mode=0", ":4093", "cannot open display :4093"}}) {
    SCOPED_TRACE(std::string(c.mode) + " DISPLAY=" + c.display);
    const ExitStatus status =
        RunInstaller({c.mode, "--disable-self-update=1"}, {{"DISPLAY", c.display}});
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 69);
    EXPECT_NE(Stderr().find(std::string("MirolanInstaller.exe: the installer window cannot be "
                                        "shown: ") + c.why),
              std::string::npos)
        << Stderr();
    EXPECT_NE(ReadText(log_file()).find(std::string("the installer window cannot be shown: ") +
                                        c.why),
              std::string::npos);
    EXPECT_TRUE(Events("common_action").empty()) << "no front end ran";
    EXPECT_EQ(utils::FirewallRuleProgram(kRule), std::nullopt) << "shut down as usual";
    EXPECT_FALSE(MutexExists());
  }
  // Silent mode needs none.
  EXPECT_EQ(RunInstaller({"--mode=2", "--disable-self-update=1"}).code, 0);
}

// The refused second installer shows its box on the display, brings the running installer's
// window back, and leaves once the user closed the box.
TEST_F(BootProcessTest, RefusedOnADisplay_ShowsTheBoxAndTheRunningWindow) {
  const std::string display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  // The running installer's window, hidden by its user.
  test_support::ChildProcess running;
  ASSERT_TRUE(running.Start({UI_WINDOW_HOLDER, "mirolan_install", MIROLAN_SKIN_ZIP}));
  const auto shown = running.ReadLine(std::chrono::seconds(20));
  ASSERT_TRUE(shown && shown->rfind("shown ", 0) == 0);
  const std::string running_window = shown->substr(6);
  ASSERT_EQ(test_support::RunOnDisplay({"xdotool", "windowunmap", "--sync", running_window}).code, 0);
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");

  ChildProgram refused;
  const std::string box = StartRefusedWithItsBox(refused, display);
  ASSERT_FALSE(box.empty()) << Stderr();
  const auto title = test_support::RunOnDisplay({"xdotool", "getwindowname", box});
  EXPECT_EQ(title.out, "卓岚岚舟坊\n");
  const auto geometry = test_support::RunOnDisplay({"xdotool", "getwindowgeometry", box});
  EXPECT_NE(geometry.out.find("Geometry: 464x220"), std::string::npos) << geometry.out;
  EXPECT_EQ(test_support::IconSummary(test_support::WindowIcon(box)), "16x16 32x32 48x48")
      << "the program's icon, resource 101";
  const ExitStatus status = PressConfirmAndWait(refused, box);
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Stderr().find("message box:"), std::string::npos) << "shown, not written";
  EXPECT_EQ(Events("dt_error").size(), 1u);
  EXPECT_NE(test_support::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--class",
                                        "^mirolan_install$"})
                .out.find(running_window),
            std::string::npos)
      << "the running installer's window is shown again";
}

// The refused start's box offers the feedback link: its package reaches the back end, and the
// clipboard's summary is the run that start-up handed over (state 0, code 101).
TEST_F(BootProcessTest, RefusedOnADisplay_FeedbackSendsThePackageWithTheRefusalOnTheClipboard) {
  const std::string display = test_support::PrivateDisplay();
  ASSERT_FALSE(display.empty());
  test_support::ChildProcess holder;
  ASSERT_TRUE(holder.Start({MUTEX_HOLDER}));
  ASSERT_EQ(holder.ReadLine(std::chrono::seconds(10)), "held");
  // The archive library as an earlier install left it (a refused start removes nothing).
  const fs::path library = temp_product() / "install-resources" / "7za.dll";
  fs::create_directories(library.parent_path());
  fs::permissions(tmp() / "Zorvane", fs::perms::owner_all);
  fs::permissions(temp_product(), fs::perms::owner_all);
  fs::permissions(library.parent_path(), fs::perms::owner_all);
  fs::copy_file("/usr/lib/p7zip/7z.so", library);

  ChildProgram refused;
  const std::string box = StartRefusedWithItsBox(refused, display);
  ASSERT_FALSE(box.empty()) << Stderr();
  // The feedback link beside the row's icon (left margin 32 + 17 + 4, 145 wide, 17 high),
  // centred on the button row (caption 32, title, text 12 + 85, then the row of 40).
  ASSERT_EQ(test_support::RunOnDisplay(
                {"xdotool", "mousemove", "--window", box, "100", "182", "click", "1"})
                .code,
            0);
  std::string key;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& request : backend_.Requests()) {
      if (request["path"] == "/upload/callback_log") key = request["query"]["remote_path"];
    }
    return !key.empty();
  })) << Stderr() << ReadText(log_file());
  EXPECT_TRUE(fs::is_regular_file(backend_root() / "uploads" / key)) << key;
  // The box's loop still runs, so the installer answers the paste; the channel is the one its
  // start stored.
  ProductEnv::Instance().Init(L"Mirolan");
  const auto paste = test_support::RunOnDisplay({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(paste.out, "Diagnosis Path: " + key + "\nChannel Id: " +
                           std::to_string(ProductEnv::Instance().ChannelId()) +
                           "\nstate-0-code-101-d0-0-d1-0-d2-0-d3-0");

  const ExitStatus status = PressConfirmAndWait(refused, box);
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace boot_test

namespace boot_test {
namespace {

// The product as installed: the store's version recorded, the store stand-in and an engine
// file in the store's folder, which it returns (empty when the version was not written).
fs::path InstallTheStore() {
  ProductEnv::Instance().Init(L"Mirolan");
  if (!utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegistryKey(1),
                             L"Version", L"2.3.4.5")) {
    return {};
  }
  const fs::path store_dir =
      platform::PathFromWide(ProductEnv::Instance().ComponentInstallDir(1));
  fs::copy_file(MIROLAN_STORE_STANDIN, store_dir / "MirolanStore.exe");
  std::ofstream(store_dir / "Mirolan.exe") << "engine";
  return store_dir;
}

TEST_F(BootProcessTest, AlreadyInstalled_SkipsTheEngineAndHandsOverToTheStore) {
  const fs::path store_dir = InstallTheStore();
  ASSERT_FALSE(store_dir.empty());
  const fs::path record = dir_ / "store-starts.jsonl";

  const ExitStatus status = RunInstaller({"--mode=2", "--disable-self-update=1"},
                                         {{"MIROLAN_STORE_RECORD", record.string()}});
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(ReadText(log_file()).find("request compinfo"), std::string::npos);
  EXPECT_TRUE(backend_.Requests().empty()) << "the engine asked nothing";
  EXPECT_TRUE(KeyExists(kMarkerKey));
  ASSERT_TRUE(WaitUntil([&] { return !ReadText(record).empty(); }));
  const json start = json::parse(ReadText(record));
  EXPECT_EQ(start.at("argv").size(), 7u) << start.dump();
  EXPECT_EQ(start.at("argv")[4].get<std::string>().rfind("mirolan://client/windowActive?", 0),
            0u);
  const std::vector<json> actions = Events("common_action");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].at("params").at("new_install"), "0");
}

// The store started at the hand-over runs on after the installer: it holds none of the
// installer's output (`installer | cat`, `out=$(installer)` end with the installer, not with the
// store), and it gets the signal state the installer was started with: under nohup SIGHUP stays
// ignored, while SIGPIPE, which the installer ignores for itself, and the stop signals it blocks
// for their watcher start at their defaults.
TEST_F(BootProcessTest, AlreadyInstalled_TheStoreRunsOnWithStreamsOfItsOwnAndTheStartSignals) {
  const fs::path store_dir = InstallTheStore();
  ASSERT_FALSE(store_dir.empty());
  const fs::path record = dir_ / "store-starts.jsonl";
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ChildProgram installer;
  const bool started = installer.StartWithOutput(
      {"/usr/bin/nohup", MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1"},
      Env({{"MIROLAN_STORE_RECORD", record.string()}, {"MIROLAN_STORE_STAY_MS", "forever"}}),
      out[1]);
  ::close(out[1]);
  ASSERT_TRUE(started);
  const ExitStatus status = installer.Wait();
  // As a reader of the output sees it: its end comes with the installer's exit.
  const std::optional<std::string> output =
      test_support::ReadToEnd(out[0], std::chrono::seconds(3));
  ::close(out[0]);
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  ASSERT_TRUE(WaitUntil([&] { return !ReadText(record).empty(); }));
  const pid_t pid = json::parse(ReadText(record)).at("pid").get<pid_t>();
  test_support::WatchedProcess store(pid);
  ASSERT_TRUE(store.valid()) << "the store stays";
  EXPECT_TRUE(output.has_value()) << "the store holds the installer's output";
  for (const int fd : {0, 1, 2}) EXPECT_EQ(test_support::DescriptorTarget(pid, fd), "/dev/null");
  const std::optional<test_support::ProcessSignals> signals = test_support::ReadProcessSignals(pid);
  ASSERT_TRUE(signals);
  EXPECT_NE(signals->ignored & test_support::SignalBit(SIGHUP), 0u) << std::hex << signals->ignored;
  EXPECT_EQ(signals->ignored & test_support::SignalBit(SIGPIPE), 0u) << std::hex << signals->ignored;
  // The stand-in blocks the stop signals for a watcher of its own; nothing else is blocked.
  EXPECT_EQ(signals->blocked & ~(test_support::SignalBit(SIGTERM) | test_support::SignalBit(SIGINT) |
                                 test_support::SignalBit(SIGQUIT)),
            0u)
      << std::hex << signals->blocked;
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(store.Ended(std::chrono::seconds(10)));
}

// An install description (appended behind the installer, as distributed installers carry it)
// whose "extra_info" and "report_info" are 70,000 characters each makes the store's hand-over
// URL longer than one argument may be (128 KiB): the store cannot be started. Nothing waits on
// the store, so the run still ends with 0; the log names the failed start and its cause.
TEST_F(BootProcessTest, AlreadyInstalled_StoreThatCannotStartIsLoggedWithItsCause) {
  const fs::path store_dir = InstallTheStore();
  ASSERT_FALSE(store_dir.empty());
  const fs::path record = dir_ / "store-starts.jsonl";
  const json description = {{"app_id", "com.example.game"},
                            {"extra_info", std::string(70000, 'e')},
                            {"report_info", std::string(70000, 'r')}};
  const fs::path program = dir_ / "bin" / "MirolanInstaller.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(MIROLAN_INSTALLER, program);
  std::ofstream(program, std::ios::binary | std::ios::app)
      << description.dump() + mirolan::MakeInstallTrailer(description.dump());

  ChildProgram installer;
  ASSERT_TRUE(installer.Start({program.string(), "--mode=2", "--disable-self-update=1"},
                              Env({{"MIROLAN_STORE_RECORD", record.string()}}),
                              dir_ / "stderr-a"));
  const ExitStatus status = installer.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << Stderr();
  const std::string expected = "StartUnwaited: start " + (store_dir / "MirolanStore.exe").string() +
                               " fail, error 206: Argument list too long";
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line.find(expected) != std::string::npos;
                          }),
            1)
      << ReadText(log_file());
  EXPECT_FALSE(fs::exists(record)) << "the store ran: " << ReadText(record);
}

TEST_F(BootProcessTest, SetupProgramsChild_HoldsNoneOfTheInstallersOutput) {
  ASSERT_TRUE(PackStoreWithSleepingSetup(/*leave=*/true));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ChildProgram installer;
  const bool started = installer.StartWithOutput(
      {MIROLAN_INSTALLER, "--mode=2", "--disable-self-update=1"}, Env(), out[1]);
  ::close(out[1]);
  ASSERT_TRUE(started);
  // As `out=$(MirolanInstaller.exe ...)` reads it: to the end, which comes with the installer's.
  const std::optional<std::string> output =
      test_support::ReadToEnd(out[0], std::chrono::seconds(60));
  ::close(out[0]);
  test_support::WatchedProcess kid(test_support::ReadPidFile(root() / "kid").value_or(0));
  EXPECT_TRUE(output.has_value()) << "the installer's output stayed open";
  const ExitStatus status = installer.Wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  // A setup program that ended by itself may leave what it started running (the product).
  ASSERT_TRUE(kid.valid()) << "the setup program's sleep was ended";
  EXPECT_FALSE(kid.Ended(std::chrono::milliseconds(0)));
}

TEST_F(BootProcessTest, StoppedDuringASetupProgram_EndsItAndWhatItStarted) {
  ASSERT_TRUE(PackStoreWithSleepingSetup(/*leave=*/false));
  ChildProgram installer;
  ASSERT_TRUE(StartInstaller(installer, {"--mode=2", "--disable-self-update=1"}));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(root() / "setup"); }, std::chrono::seconds(60)));
  test_support::WatchedProcess kid(test_support::ReadPidFile(root() / "kid").value_or(0));
  test_support::WatchedProcess setup(test_support::ReadPidFile(root() / "setup").value_or(0));
  ASSERT_TRUE(kid.valid());
  ASSERT_TRUE(setup.valid());
  // Only the installer's own process is signalled, as `kill PID` does.
  installer.Kill(SIGTERM);
  const ExitStatus status = installer.Wait();
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.code, SIGTERM);
  EXPECT_TRUE(setup.Ended(std::chrono::seconds(10))) << "the setup program runs on";
  EXPECT_TRUE(kid.Ended(std::chrono::seconds(10))) << "what the setup program started runs on";
}

}  // namespace
}  // namespace boot_test
