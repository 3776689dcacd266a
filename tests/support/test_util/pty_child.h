// A program run on a pseudo-terminal, as a person at a terminal runs it: its standard input,
// output and error are the terminal, it leads its own session, and a Ctrl-C typed on the
// terminal reaches it as SIGINT through the line discipline.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

class PtyChild {
 public:
  PtyChild() = default;
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // argv[0] is a path. False when the terminal or the child could not be made.
  bool Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  // Types bytes on the terminal ("\x03" is Ctrl-C).
  bool Type(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads what the program shows until `done` holds for all of it, the terminal closes or the
  // time is up; true when `done` held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(output_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      // EIO: the last holder of the terminal's other side has gone.
      if (n <= 0) {
        closed_ = true;
        return done(output_);
      }
      output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Reads the rest of the output and reaps the child: its exit code, or -1.
  int Wait(std::chrono::milliseconds timeout) {
    ReadUntil([](const std::string&) { return false; }, timeout);
    int status = 0;
    // Still holding the terminal after the time: not waited for (the destructor kills it).
    const pid_t reaped = waitpid(pid_, &status, closed_ ? 0 : WNOHANG);
    if (reaped != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  bool closed_ = false;  // the terminal reported its end
};

}  // namespace test_support
