// Stand-in for the store application "MirolanStore.exe" and its launcher
// "MirolanLauncher.exe" (one program, two names): it records how it was started and then ends,
// or stays running for a while so that the installer can find it by name; while it stays it is
// an IPC peer (store_peer.h).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/env/build_version.h"
#include "platform/kernel/root_objects.h"
#include "platform/machine/machine_root_check.h"
#include "platform/process/stop_signals.h"
#include "tools/mirolan-store/start_record.h"
#include "tools/mirolan-store/store_peer.h"

namespace {

constexpr const char* kUsage =
    "usage: %s [any arguments]\n"
    "Stand-in for the store application. Appends one JSON line per start\n"
    "  {\"argv\":[...],\"pid\":N,\"program\":\"<file name>\"}\n"
    "to $MIROLAN_STORE_RECORD, or to <this program>.starts.jsonl beside it, then:\n"
    "  MIROLAN_STORE_STAY_MS=N        stays running N milliseconds before it exits 0;\n"
    "  MIROLAN_STORE_STAY_MS=forever  stays running until it is stopped;\n"
    "  unset                          exits 0 at once.\n"
    "While it stays it listens as clients 10001 (AppStore) and 20001 (RezozAde),\n"
    "global and local, records every message it receives as JSON lines in\n"
    "<start record without extension>.ipc.jsonl, answers queries, and sends the\n"
    "messages of the script $MIROLAN_STORE_IPC_SCRIPT (JSON lines:\n"
    "  {\"msg_id\":50002,\"data\":{\"code\":3},\"to\":10008,\"on_msg\":80001,\"after_ms\":0};\n"
    "sent on the global channel when it runs as root, else on the session's, as an installer\n"
    "of its user listens, unless a line says \"global\":true or false).\n"
    "A setting it cannot read (MIROLAN_STORE_STAY_MS that is no number, a script that cannot\n"
    "be read or a script line that is no step) is said on the standard error stream.\n"
    "SIGTERM, SIGINT or SIGHUP ends it by that signal, once it stopped listening and gave back\n"
    "its IPC objects.\n"
    "Exits 1 when the record cannot be written (its path and the cause are named), 73\n"
    "when MIROLAN_ROOT is set but empty (nothing is recorded).\n"
    "--version prints the version.\n";

std::filesystem::path OwnExecutable(const char* argv0) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(argv0) : self;
}

// How long to stay, from MIROLAN_STORE_STAY_MS: nullopt to leave at once, -1 for ever. A value
// that is neither is said on the standard error stream (and the stand-in leaves at once).
std::optional<long long> StayMs(const std::string& program) {
  const char* stay = std::getenv("MIROLAN_STORE_STAY_MS");
  if (stay == nullptr || *stay == '\0') return std::nullopt;
  if (std::strcmp(stay, "forever") == 0) return -1;
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(stay, &end, 10);
  if (*end != '\0' || ms < 0 || errno != 0) {
    std::fprintf(stderr,
                 "%s: MIROLAN_STORE_STAY_MS=%s is neither milliseconds nor \"forever\"; not "
                 "staying\n",
                 program.c_str(), stay);
    return std::nullopt;
  }
  return ms;
}

void Stay(const std::filesystem::path& self, const std::filesystem::path& record) {
  const std::string program = self.filename().string();
  const std::optional<long long> stay = StayMs(program);
  if (!stay) return;
  const char* script = std::getenv("MIROLAN_STORE_IPC_SCRIPT");
  if (script != nullptr && *script != '\0' && ::access(script, R_OK) != 0) {
    std::fprintf(stderr, "%s: cannot read MIROLAN_STORE_IPC_SCRIPT %s: %s\n", program.c_str(),
                 script, std::strerror(errno));
  }
  store_standin::StorePeer peer(store_standin::MessageRecordPath(record),
                                script != nullptr ? script : "");
  // The launcher only hands URLs on; the store is the peer.
  if (self.filename() == "MirolanStore.exe") peer.Start();
  // A stop signal ends the stay early; the peer then stops listening as it goes.
  if (*stay < 0) {
    platform::WaitForStopSignal();
  } else {
    platform::WaitForStopSignal(std::chrono::milliseconds(*stay));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before the peer starts any thread.
  platform::WatchStopSignals();
  const std::filesystem::path self = OwnExecutable(argv[0]);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(kUsage, self.filename().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    PrintVersionLine(std::cout, self.filename().string());
    return 0;
  }
  // Its channels are named from the machine root: an empty setting names none.
  if (const std::optional<std::string> empty = platform::EmptyMachineRootSetting()) {
    std::fprintf(stderr, "%s: %s (see MIROLAN_ROOT)\n", self.filename().c_str(), empty->c_str());
    return platform::kUnusableRootExitCode;
  }
  const std::vector<std::string> args(argv, argv + argc);
  const std::string line =
      store_standin::StartRecordLine(self.filename().string(), static_cast<long>(::getpid()), args);
  const std::filesystem::path record = store_standin::RecordPath(self);
  if (!store_standin::AppendLine(record, line)) {
    std::fprintf(stderr, "%s: cannot write the start record %s: %s\n",
                 self.filename().c_str(), record.c_str(), std::strerror(errno));
    return 1;
  }
  Stay(self, record);
  // Stopped: the objects of the channels are given back, then the signal ends the stand-in.
  if (platform::StopSignalTaken() != 0) {
    platform::ReleaseObjectsBeforeSignalEnd();
    platform::EndByStopSignal();
  }
  return 0;
}
