// Runs MirolanInstaller.exe (or another test program) as a child in a given machine root:
// started tied to the test (tied_spawn.h) with the test's environment plus overrides, standard
// error kept in a file (or both output streams to a descriptor the test reads), bounded waits,
// kill on request, killed with its group at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_util/tied_spawn.h"
#include "tests/support/test_util/wait_until.h"

extern char** environ;

namespace boot_test {

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running at the time limit
  int code = -1;        // exit code, or the signal number when killed
};

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { End(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // `env` entries override the test's own; an empty value removes the variable. A program this
  // object still runs is killed first.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& stderr_file) {
    const int err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool started = err_fd >= 0 && Spawn(argv, env, -1, err_fd);
    if (err_fd >= 0) ::close(err_fd);
    return started;
  }
  // The same, with standard output and error both going to `out_fd` (which the caller keeps).
  bool StartWithOutput(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, int out_fd) {
    return Spawn(argv, env, out_fd, out_fd);
  }

  ExitStatus Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    ExitStatus status;
    if (pid_ <= 0) return status;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (WIFEXITED(raw)) {
      status.exited = true;
      status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      status.code = WTERMSIG(raw);
    }
    return status;
  }

  void Kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  pid_t pid() const { return pid_; }

  // Kills the program and what it started in its group, and reaps it.
  void End() {
    if (pid_ > 0) {
      test_support::SignalGroup(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      test_support::KillGroupRemains(pid_);
    }
    pid_ = -1;
  }

 private:

  bool Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             int out_fd, int err_fd) {
    End();
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        merged.erase(name);
      } else {
        merged[name] = value;
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    test_support::TiedSpawnOptions options;
    options.std_fds[0] = null_fd;
    options.std_fds[1] = out_fd;
    options.std_fds[2] = err_fd;
    options.envp = envp.data();
    const int rc = null_fd < 0 ? EIO : test_support::SpawnTied(&pid_, argv, options);
    if (null_fd >= 0) ::close(null_fd);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  pid_t pid_ = -1;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls `ready` every 10 ms for at most `limit`; a whole installer process gets longer than the
// shared default.
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return test_support::WaitUntil(ready, limit);
}

}  // namespace boot_test
