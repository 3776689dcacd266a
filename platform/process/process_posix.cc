#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/base/thread_start.h"
#include "platform/base/win32_error.h"
#include "platform/process/fork_exec.h"
#include "platform/process/self_process.h"
#include "platform/process/start_signals.h"
#include "platform/process/stop_groups.h"
#include "platform/process/stop_heirs.h"
#include "platform/process/stop_signals.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

std::atomic<StartPause> start_pause{nullptr};

void PauseForTests(bool holding_gate) {
  if (const StartPause pause = start_pause.load()) pause(holding_gate);
}

bool IsRunnableFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The Win32 error for a failed exec of `program`.
uint32_t StartError(int err, const fs::path& program) {
  switch (err) {
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case EACCES: {
      // A regular file nobody may execute is a document, not a program: Windows answers such
      // a start with "bad exe format". Other denials (a folder, noexec mount) stay denials.
      struct stat st {};
      if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0)
        return ERROR_BAD_EXE_FORMAT;
      return ERROR_ACCESS_DENIED;
    }
    case ENOTDIR:
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    // What CreateProcess answers for a command line over its bound.
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;
    // fork and clone: the process limit.
    case EAGAIN: return ERROR_NO_PROC_SLOTS;
    default: return Win32ErrorFromErrno(err);
  }
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

// Owns the posix_spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The null device for a child's standard streams, closed when the start is over.
class NullDevice {
 public:
  NullDevice() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)), err_(fd_ < 0 ? errno : 0) {}
  ~NullDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  NullDevice(const NullDevice&) = delete;
  NullDevice& operator=(const NullDevice&) = delete;
  int fd() const { return fd_; }
  int error() const { return err_; }

 private:
  int fd_;
  int err_;
};

// Lists a group-leading child before it may run its program; `context` receives its pid.
int ListStopGroup(pid_t pid, void* context) {
  const int err = AddStopGroup(pid);
  if (err == 0) *static_cast<pid_t*>(context) = pid;
  return err;
}

// Reaps a child nobody waits for any more. The thread touches only the pid. Without a thread (a
// process limit) a child that has ended is reaped here; one still running stays unreaped until
// this process ends.
void ReapInBackground(pid_t pid) {
  const bool started = StartDetachedThread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (!started) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace

void SetStartPauseForTests(StartPause pause) { start_pause.store(pause); }

std::optional<fs::path> FindProgram(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return fs::path(name);

  std::vector<fs::path> folders;
  if (!SelfExePath().empty()) folders.push_back(SelfExePath().parent_path());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the current folder, which is never searched.
      if (!dir.empty() && dir.front() == '/') folders.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const bool has_extension = fs::path(name).has_extension();
  for (const auto& dir : folders) {
    fs::path candidate = dir / name;
    if (IsRunnableFile(candidate)) return candidate;
    if (!has_extension) {
      candidate += ".exe";
      if (IsRunnableFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      stop_group_(other.stop_group_),
      stop_heir_(other.stop_heir_),
      reaped_(other.reaped_),
      status_(other.status_),
      start_failure_(std::move(other.start_failure_)) {
  other.pid_ = -1;
  other.pidfd_ = -1;
  other.stop_group_ = false;
  other.stop_heir_ = false;
  other.reaped_ = false;
  other.status_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    stop_group_ = other.stop_group_;
    stop_heir_ = other.stop_heir_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    start_failure_ = std::move(other.start_failure_);
    other.pid_ = -1;
    other.pidfd_ = -1;
    other.stop_group_ = false;
    other.stop_heir_ = false;
    other.reaped_ = false;
    other.status_ = 0;
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (stop_group_) RemoveStopGroup(pid_);
  if (stop_heir_) RemoveStopHeir(pid_);
  if (pid_ > 0 && !reaped_) ReapInBackground(pid_);
  pid_ = -1;
  pidfd_ = -1;
  stop_group_ = false;
  stop_heir_ = false;
  reaped_ = false;
  status_ = 0;
}

uint32_t Process::Start(const LaunchOptions& options) {
  start_failure_.clear();
  if (pid_ > 0) {
    start_failure_ = "this process handle already owns a child";
    return ERROR_INVALID_PARAMETER;
  }
  const auto fail = [this](uint32_t code, int err) {
    start_failure_ = std::strerror(err);
    return code;
  };

  const std::string as_given = options.program.native();
  std::optional<fs::path> program = FindProgram(as_given);
  if (!program) return fail(ERROR_FILE_NOT_FOUND, ENOENT);
  // The child changes folder before exec, so a relative path must be fixed here.
  std::error_code ec;
  if (program->is_relative()) program = fs::absolute(*program, ec);
  if (ec) return fail(ERROR_FILE_NOT_FOUND, ec.value());

  if (!options.working_folder.empty() && !fs::is_directory(options.working_folder, ec))
    return fail(ERROR_DIRECTORY, fs::exists(options.working_folder, ec) ? ENOTDIR : ENOENT);

  std::optional<NullDevice> null_device;
  int std_fds[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  if (options.null_std_streams) {
    null_device.emplace();
    if (null_device->fd() < 0) return fail(Win32ErrorFromErrno(null_device->error()), null_device->error());
    for (int& fd : std_fds) fd = null_device->fd();
  }

  SpawnSetup setup;
  for (int target = 0; target < 3; ++target) {
    if (std_fds[target] >= 0) posix_spawn_file_actions_adddup2(&setup.actions, std_fds[target], target);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_folder.c_str());

  // posix_spawn cannot ignore a signal that this process no longer ignores; fork can.
  const bool spawn_keeps_signals = SetStartSignals(&setup.attr);

  std::vector<std::string> args;
  args.reserve(options.arguments.size() + 1);
  args.push_back(options.argv0.empty() ? as_given : options.argv0);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    env_copy = *options.environment;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  // The same descriptors, folder and signal state as the posix_spawn start gives.
  ForkExecOptions forked;
  forked.end_with_parent = options.end_with_parent || options.group_ends_on_stop;
  for (int target = 0; target < 3; ++target) forked.std_fds[target] = std_fds[target];
  if (!options.working_folder.empty()) forked.folder = options.working_folder.c_str();
  pid_t listed_group = -1;
  if (options.group_ends_on_stop) {
    forked.new_process_group = true;
    forked.on_forked = ListStopGroup;
    forked.on_forked_context = &listed_group;
  }
  const bool by_fork = forked.end_with_parent || !spawn_keeps_signals;

  pid_t pid = -1;
  PauseForTests(false);
  // Held until the child exists (and its group or it as an heir is listed): a stop then either
  // finds it or was taken before, and nothing starts.
  const StartGate gate;
  if (gate.stopped()) return fail(ERROR_CANCELLED, ECANCELED);
  PauseForTests(true);
  const int err =
      by_fork ? ForkExec(&pid, program->c_str(), argv.data(), env, forked)
              : ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (err != 0) {
    // The child that failed to start was listed before it tried.
    if (listed_group > 0) RemoveStopGroup(listed_group);
    // The folder may have gone between the check and the start.
    if (err == ENOENT && !options.working_folder.empty() && !fs::is_directory(options.working_folder, ec))
      return fail(ERROR_DIRECTORY, err);
    return fail(StartError(err, *program), err);
  }
  if (options.pass_stop_on) AddStopHeir(pid);
  pid_ = pid;
  pidfd_ = OpenPidFd(pid);
  stop_group_ = listed_group > 0;
  stop_heir_ = options.pass_stop_on;
  reaped_ = false;
  status_ = 0;
  return ERROR_SUCCESS;
}

bool Process::Wait(std::optional<std::chrono::milliseconds> timeout) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  if (timeout && !Ended(*timeout)) return false;
  return Reap();
}

bool Process::Ended(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      const long ms = std::max<long>(0, std::min<long>(left.count(), 1 << 30));
      const int n = ::poll(&p, 1, static_cast<int>(ms));
      if (n < 0 && errno == EINTR) continue;
      return n != 0;  // ended (or poll failed: the reap settles it)
    }
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) return true;
    if (r < 0 && errno != EINTR) return true;  // not ours to wait for: the reap says so
    if (left.count() <= 0) return false;
    std::this_thread::sleep_for(std::min(delay, left));
    delay = std::min(delay * 2, std::chrono::milliseconds(20));
  }
}

bool Process::Reap() {
  if (stop_group_ || stop_heir_) {
    // Off the stop lists while the ended child still holds its pid, so the id cannot have been
    // handed out again when a stop signals it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (stop_group_) RemoveStopGroup(pid_);
    if (stop_heir_) RemoveStopHeir(pid_);
    stop_group_ = false;
    stop_heir_ = false;
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return false;
  status_ = status;
  reaped_ = true;
  return true;
}

std::optional<uint32_t> Process::ExitCode() const {
  if (!reaped_) return std::nullopt;
  if (WIFEXITED(status_)) return static_cast<uint32_t>(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return kSignalExitCodeBase + static_cast<uint32_t>(WTERMSIG(status_));
  return std::nullopt;
}

int Process::TermSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

bool Process::Kill(int signal_number) {
  if (pid_ <= 0 || reaped_) return false;
  // Until it is reaped the pid cannot be reused, so this reaches our child.
  return ::kill(pid_, signal_number) == 0;
}

}  // namespace platform
