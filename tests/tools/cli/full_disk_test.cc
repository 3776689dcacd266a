// The installer and the tools on a full disk: a memory file system of 1 MiB in a mount namespace
// of the run's own, filled up before the program starts (on_full_disk). A run that cannot write
// what it writes fails and says that the disk is full and where: nothing is passed over in
// silence or named as another failure.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/registry/temp_root.h"
#include "tests/support/test_util/captured_run.h"
#include "tests/support/test_util/mount_namespace.h"
#include "tests/support/test_util/scoped_env.h"

namespace {

namespace fs = std::filesystem;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(disk());
    fs::create_directories(elsewhere());
  }

  // Where the full file system is mounted, and a folder on the ordinary one.
  fs::path disk() const { return scratch_.path() / "disk"; }
  fs::path elsewhere() const { return scratch_.path() / "elsewhere"; }

  // Runs `args` with the disk mounted (filled up, or with `room` left empty); nullopt when no
  // such disk can be had here.
  std::optional<test_support::CapturedRun> OnFullDisk(const std::vector<std::string>& args,
                                                      bool room = false) {
    std::vector<std::string> command = {ON_FULL_DISK_BIN};
    if (room) command.push_back("--room");
    command.push_back(disk().string());
    command.insert(command.end(), args.begin(), args.end());
    test_support::CapturedRun run = test_support::RunCaptured(command, scratch_.path());
    if (run.status == 90) return std::nullopt;
    return run;
  }

  mirolan_test::TempMachineRoot scratch_;
};

std::string LastLine(const std::string& text) {
  std::string_view rest(text);
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  const size_t newline = rest.rfind('\n');
  return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

// The machine root on the full disk: the installer and the tools that make and write the
// machine refuse it up front with the code of a root that cannot be written, naming the full
// disk and the root; the registry tool, which writes the store alone, says there was no space.
TEST_F(FullDiskTest, ARootOnAFullDiskIsRefusedNamingTheFullDisk) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", disk().string());
  const test_support::ScopedEnv tmp("TMPDIR", elsewhere().string());
  const std::string full = "the machine root " + disk().string() +
                           " cannot be written: the disk holding " + disk().string() +
                           " is full: no space left (";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // the last line of standard error holds it
  };
  const Case cases[] = {
      {{MIROLAN_INSTALLER_BIN, "--mode=2", "--disable-self-update=1"}, 73,
       "MirolanInstaller.exe: " + full},
      {{MIROLAN_PROBE_BIN}, 73, "mirolan-probe: " + full},
      {{MIROLAN_CONFIG_BIN, "--mode=2"}, 73, "mirolan-config: " + full},
      {{MIROLAN_REG_BIN, "add", "HKCU\\Software\\Z", "v", "REG_SZ", "x"}, 3,
       ": no space left: the disk is full (error 112): the registry store " +
           (disk() / "registry" / "registry.db").string() + " cannot grow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.args[0]).filename().string());
    const auto run = OnFullDisk(c.args);
    if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
    EXPECT_EQ(run->status, c.status) << run->err;
    EXPECT_NE(LastLine(run->err).find(c.line), std::string::npos) << run->err;
  }
}

// A disk that fills while the registry store grows: the write fails as "no space", and the store
// keeps what it held before.
TEST_F(FullDiskTest, ARegistryWriteWithoutRoomSaysNoSpace) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", disk().string());
  // Values of 60000 bytes (as hexadecimal, within what one argument may hold) until the disk of
  // 1 MiB has no room for the next.
  std::string hex;
  for (int i = 0; i < 60000; ++i) hex += "ab";
  const auto run = OnFullDisk({"/bin/sh", "-c",
                               "\"$0\" add 'HKCU\\Software\\Z' small REG_SZ x || exit 80\n"
                               "code=0 i=0\n"
                               "while [ $i -lt 40 ] && [ $code -eq 0 ]; do\n"
                               "  \"$0\" add 'HKCU\\Software\\Z' \"big$i\" REG_BINARY \"$1\"\n"
                               "  code=$? i=$((i + 1))\n"
                               "done\n"
                               "\"$0\" query 'HKCU\\Software\\Z' small >&2 || exit 81\n"
                               "exit $code\n",
                               MIROLAN_REG_BIN, hex},
                              /*room=*/true);
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 3) << run->err;
  EXPECT_NE(run->err.find(": no space left: the disk is full (error 112)"), std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("mirolan-reg: HKEY_CURRENT_USER\\Software\\Z value big"),
            std::string::npos)
      << run->err;
  EXPECT_NE(run->err.find("    small    REG_SZ    x\n"), std::string::npos) << run->err;
}

// mirolan-config appends its steps' lines to the installer's log: with that log's disk full, it
// says so and fails, though the machine root is fine.
TEST_F(FullDiskTest, ConfigWhoseLogCannotBeWrittenSaysSo) {
  const test_support::ScopedEnv root("MIROLAN_ROOT", (elsewhere() / "root").string());
  const test_support::ScopedEnv tmp("TMPDIR", disk().string());
  const auto run = OnFullDisk({MIROLAN_CONFIG_BIN, "--mode=2"});
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 2) << run->err;
  EXPECT_EQ(LastLine(run->err), "mirolan-config: the installer's log " +
                                    (disk() / "Zorvane" / "Mirolan" / "mirolan_install.log")
                                        .string() +
                                    " could not be written: No space left on device");
}

// The back end whose folder fills up while it runs: every request is still answered; a log line
// that does not fit is lost whole (never cut), the loss is said on standard error once for the
// whole episode, and logging goes on with the first request once there is room again. The
// reporting receiver answers a frame it could not record with the failure result -1, so that
// the installer keeps the event; once there is room it records and accepts it.
TEST_F(FullDiskTest, BackEndLogsLoseWholeLinesSayItOnceAndResume) {
  const fs::path out = elsewhere();
  const std::string script = R"sh(
disk=$1 backend=$2 report_tool=$3 out=$4
"$backend" --root "$disk" --port-file "$out/port" --report-port-file "$out/report-port" \
  --report-key "$out/report.key" >/dev/null 2>"$out/backend.err" &
pid=$!
i=0
while [ ! -s "$out/report-port" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
url="http://127.0.0.1:$(cat "$out/port")"
# Lines of about 3 KB: a disk full but for part of a page takes part of one.
query=$(head -c 3000 /dev/zero | tr '\0' q)
params="{\"p\":\"$query\"}"
get() { /usr/bin/curl -s -o /dev/null -w '%{http_code}\n' "$url/$1?q=$query"; }
report() {
  "$report_tool" encode --public-key "$disk/report_public_key.pem" --app-key ABCDEFGHIJKLMNOP \
    --out "$out/frame" "$1" "$params" || return
  exec 3<>"/dev/tcp/127.0.0.1/$(cat "$out/report-port")"
  cat "$out/frame" >&3
  cat <&3 >"$out/reply"
  exec 3<&-
  "$report_tool" read-reply --private-key "$out/report.key" --request "$out/frame" "$out/reply"
}
get before
report event_before
head -c 2000000 /dev/zero >"$disk/filler" 2>/dev/null
get full1; get full2; get full3
report event_full
rm "$disk/filler"
get after
report event_after
kill $pid
wait $pid
cp "$disk/requests.jsonl" "$disk/report_events.jsonl" "$out/"
)sh";
  const auto run = OnFullDisk({"/bin/bash", "-c", script, "bash", disk().string(),
                               MIROLAN_BACKEND_BIN, MIROLAN_REPORT_TOOL_BIN, out.string()},
                              /*room=*/true);
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  // Every request answered (404: no such route), the frames' results as the installer reads them.
  EXPECT_EQ(run->out,
            "404\n{\"result\":0}\n404\n404\n404\n{\"result\":-1}\n404\n{\"result\":0}\n")
      << run->err;

  const auto lines = [](const fs::path& file, const char* key) {
    std::vector<std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(json.is_discarded()) << "a cut line in " << file << ": " << line;
      if (!json.is_discarded()) values.push_back(json.value(key, std::string()));
    }
    return values;
  };
  EXPECT_EQ(lines(out / "requests.jsonl", "path"), (std::vector<std::string>{"/before", "/after"}));
  EXPECT_EQ(lines(out / "report_events.jsonl", "event_code"),
            (std::vector<std::string>{"event_before", "event_after"}));

  std::ifstream err_in(out / "backend.err");
  const std::string err((std::istreambuf_iterator<char>(err_in)), {});
  const std::string request_log = (disk() / "requests.jsonl").string();
  const std::string event_log = (disk() / "report_events.jsonl").string();
  EXPECT_EQ(err,
            "mirolan-backend: cannot write the request log " + request_log +
                ": No space left on device; what it would record is lost until there is room\n"
                "mirolan-backend: cannot write the report event log " + event_log +
                ": No space left on device; what it would record is lost until there is room\n"
                "mirolan-backend: the request log " + request_log +
                " is written again; 3 records were lost\n"
                "mirolan-backend: the report event log " + event_log +
                " is written again; 1 record was lost\n");
}

// A back end started on a full disk cannot even write its process id into its lock: it fails
// naming that, and leaves no file at all (no lock file without a process id).
TEST_F(FullDiskTest, BackEndStartOnAFullDiskLeavesNoFile) {
  const std::string script = "\"$0\" --root \"$1\"; code=$?; ls -A \"$1\" >&2; exit $code";
  const auto run = OnFullDisk({"/bin/sh", "-c", script, MIROLAN_BACKEND_BIN, disk().string()});
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 2) << run->err;
  EXPECT_EQ(run->err, "mirolan-backend: cannot write the process id into the lock file " +
                          (disk() / "backend.lock").string() +
                          ": No space left on device\nfiller\n");
}

// surge-get fetching more than the disk holds says that the disk is full and which, as the
// installer does, not the write step that met it ("Failed writing received data", CURLcode 23).
TEST_F(FullDiskTest, SurgeGetOnAFullDiskSaysTheDiskIsFull) {
  const fs::path served = elsewhere() / "backend" / "files";
  fs::create_directories(served);
  std::ofstream(served / "big.bin", std::ios::binary) << std::string(3000000, 'x');
  const std::string script = R"sh(
backend=$1 surge_get=$2 out=$3 disk=$4
"$backend" --root "$out/backend" --port-file "$out/port" >/dev/null 2>&1 &
pid=$!
i=0
while [ ! -s "$out/port" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
"$surge_get" -q "http://127.0.0.1:$(cat "$out/port")/files/big.bin" "$disk/big.bin"
code=$?
kill $pid
wait $pid
exit $code
)sh";
  const auto run = OnFullDisk({"/bin/sh", "-c", script, "sh", MIROLAN_BACKEND_BIN, SURGE_GET_BIN,
                               elsewhere().string(), disk().string()},
                              /*room=*/true);
  if (!run) GTEST_SKIP() << test_support::kNoMountNamespace;
  EXPECT_EQ(run->status, 28) << run->err;
  EXPECT_EQ(run->out, "SLICE_DOWNLOAD_FAILED 28\n");
  EXPECT_EQ(LastLine(run->err).rfind("surge-get: SLICE_DOWNLOAD_FAILED: the disk holding " +
                                         disk().string() + " is full: no space left (",
                                     0),
            0u)
      << run->err;
}

// The registry tool on a machine root mounted read-only names the store and the cause, whether
// the store is there (a write is refused) or would have to be made.
TEST_F(FullDiskTest, RegistryOnAReadOnlyRootSaysReadOnly) {
  const fs::path made = elsewhere() / "made";
  const fs::path empty = elsewhere() / "empty";
  fs::create_directories(empty);
  {
    const test_support::ScopedEnv root("MIROLAN_ROOT", made.string());
    const test_support::CapturedRun add = test_support::RunCaptured(
        {MIROLAN_REG_BIN, "add", "HKCU\\Software\\Z", "v", "REG_SZ", "x"}, scratch_.path());
    ASSERT_EQ(add.status, 0) << add.err;
  }
  // Each root is bound onto itself read-only, in a mount namespace of the run's own.
  const std::string script =
      "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" || exit 90\n"
      "MIROLAN_ROOT=\"$1\" \"$0\" add 'HKCU\\Software\\Z' w REG_SZ y\n";
  for (const fs::path& root : {made, empty}) {
    SCOPED_TRACE(root.filename().string());
    std::vector<std::string> command = test_support::InOwnMountNamespace();
    command.insert(command.end(), {"/bin/sh", "-c", script, MIROLAN_REG_BIN, root.string()});
    const test_support::CapturedRun run = test_support::RunCaptured(command, scratch_.path());
    if (run.status == 90) GTEST_SKIP() << test_support::kNoMountNamespace << ": " << run.err;
    EXPECT_EQ(run.status, 3);
    const std::string line = "the registry store " + (root / "registry" / "registry.db").string() +
                             " cannot be written: it lies on a read-only file system (error ";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  }
}

}  // namespace
