// Starting child programs and owning them until they end.
//
// A program starts with posix_spawn (fork and exec when posix_spawn cannot do what the start
// asks, fork_exec.h) and a ready argv, never through a shell. Only descriptors 0, 1 and 2 reach
// the child (everything else is closed on exec, whatever flags its owner set), its signal
// dispositions and mask are the ones this process was started with (start_signals.h: a signal
// ignored then stays ignored, every other one starts at its default), and the environment is
// the given one or this process's.
//
// `Process` owns one child. Waiting reaps it; a `Process` destroyed before its child was
// reaped hands the child to a background reaper, so no child is ever left a zombie and the
// child itself is never killed (closing a process handle on Windows does not end the process
// either). A `Process` is used by one thread at a time; different ones are independent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Start failures beyond platform/base/win32_error.h.
inline constexpr uint32_t ERROR_NO_PROC_SLOTS = 89;     // no process can start now (a process limit)
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;   // not a program this system can run
inline constexpr uint32_t ERROR_NO_ASSOCIATION = 1155;  // nothing can open this kind of item
inline constexpr uint32_t ERROR_CANCELLED = 1223;       // this process is being stopped

// A child ended by a signal reports this base plus the signal number as its exit code
// (137 for SIGKILL, 139 for SIGSEGV), as shells do; a normal exit reports its 8-bit status.
inline constexpr uint32_t kSignalExitCodeBase = 128;

struct LaunchOptions {
  // An absolute path, a path relative to this process's current folder (not to
  // `working_folder`), or a bare name looked up with FindProgram.
  std::filesystem::path program;
  // argv[1...]; argv[0] is `argv0`, or the program as given when that is empty.
  std::vector<std::string> arguments;
  std::string argv0;
  // The child's current folder; empty: this process's.
  std::filesystem::path working_folder;
  // "NAME=value" entries; nullopt: this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Descriptors (owned by the caller, still open until Start returns) that become the
  // child's 0, 1 and 2; -1 keeps this process's.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child is killed (SIGKILL) when the thread that starts it ends, the whole process
  // included, however it ends: for helpers whose work is part of ours and must not go on
  // without us. Set before exec, so a child whose starter is already gone never runs. Kept
  // across the child's own exec; its children are not covered.
  bool end_with_parent = false;
  // The child's 0, 1 and 2 are the null device (the std descriptors above are then ignored), so
  // nothing it leaves running holds this process's streams open.
  bool null_std_streams = false;
  // The child leads a process group of its own, which is killed (SIGKILL) when this process is
  // stopped by SIGTERM, SIGINT, SIGHUP or SIGQUIT while this `Process` owns the child and has
  // not reaped it (platform/process/stop_groups.h; the program takes its stop signals with the
  // watcher of stop_signals.h); listed before the child runs its program.
  // Implies `end_with_parent`. Once the child is reaped, or handed to the background reaper,
  // what it left running in the group is no longer ended by a stop; a SIGKILL of this process
  // ends only the child.
  bool group_ends_on_stop = false;
  // The child carries this process's work on after it ends (a newer installer handed the run):
  // every stop signal this process receives once the child started is passed on to it
  // (stop_heirs.h), while this `Process` owns the child and has not reaped it. Listed while the
  // start holds the StartGate, so a stop either came before and nothing started, or reaches
  // the child.
  bool pass_stop_on = false;
};

// For tests of a stop that meets a start: called on the starting thread right before a start
// takes the StartGate (`holding_gate` false), and again once it holds it, right before the
// program starts (true). Null, the default: nothing is called.
using StartPause = void (*)(bool holding_gate);
void SetStartPauseForTests(StartPause pause);

// Looks a bare program name up the way a program started by name is found on Windows, less
// the current folder: first the folder of this executable, then each folder of $PATH; in each
// folder the name itself and, when the name has no extension, the name with ".exe". Only
// regular files with an execute permission count. A name with a "/" is returned unchanged.
std::optional<std::filesystem::path> FindProgram(std::string_view name);

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts the program. Returns 0, or the Win32 error a Windows start would have given:
  // ERROR_FILE_NOT_FOUND (program or interpreter missing), ERROR_DIRECTORY (working folder
  // missing or not a folder), ERROR_ACCESS_DENIED (not permitted to run it, or it is a
  // folder), ERROR_BAD_EXE_FORMAT (not a program: no execute permission at all, or a format
  // the kernel cannot run), ERROR_FILENAME_EXCED_RANGE (arguments and environment longer than
  // the system takes, as a Windows command line over its bound), ERROR_NO_PROC_SLOTS (the
  // user's process limit, ulimit -u, or the system's left no room). A `Process` that already
  // owns a child refuses with
  // ERROR_INVALID_PARAMETER. With `null_std_streams` or `group_ends_on_stop`, a null device
  // that cannot be opened or a full list of stop groups fails the start with the Win32 form of
  // its errno (ERROR_NOT_ENOUGH_MEMORY for the full list). Once this process has taken a stop
  // signal (stop_signals.h) nothing starts: ERROR_CANCELLED.
  uint32_t Start(const LaunchOptions& options);
  // Why the last Start failed, in the system's words (strerror: "Argument list too long", "No
  // such file or directory"); empty after a good start.
  const std::string& StartFailure() const { return start_failure_; }

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the child to end: without limit when `timeout` is nullopt. True once it has
  // ended (and was reaped); false on time-out or when there is no child.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // The exit code once Wait returned true (see kSignalExitCodeBase), else nullopt.
  std::optional<uint32_t> ExitCode() const;
  // The signal that ended the child, 0 when it exited normally or has not ended.
  int TermSignal() const;

  // Sends a signal to a child not yet reaped. False when there is no such child.
  bool Kill(int signal_number);

 private:
  void Release();

  // True once the child has ended, false when `timeout` passed first; it is not reaped.
  bool Ended(std::chrono::milliseconds timeout);
  // Waits without limit for the child to end and reaps it; false when it is not ours to reap.
  bool Reap();

  pid_t pid_ = -1;
  int pidfd_ = -1;  // -1 when the kernel offers no process descriptors; Wait then polls
  // The child's group is on the stop list (stop_groups.h) until it is reaped or let go.
  bool stop_group_ = false;
  // The child is a stop heir (stop_heirs.h) until it is reaped or let go.
  bool stop_heir_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string start_failure_;
};

}  // namespace platform
