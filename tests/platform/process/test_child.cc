// A small program the process tests start. The first argument picks what it does:
//   exit N                 exit with status N
//   sleep MS               sleep, then exit 0
//   leaderexits MS         the main thread ends at once, another sleeps MS, then exits 0
//   signal N               raise signal N
//   argv FILE ARGS...      write ARGS to FILE, each followed by a zero byte
//   cwd FILE               write the current folder to FILE
//   fds FILE               write the open descriptors (one per line) to FILE
//   env FILE NAME          write the value of NAME (or "<unset>") to FILE
//   echo TEXT              write TEXT and a line break to standard output
//   start PROGRAM          start PROGRAM with platform::Process and exit with the start result
//   job PROGRAM ARGS...    start PROGRAM as a job (null streams, its group ended on a stop) and
//                          wait for it; then write "ended CODE" (its exit code, or the start
//                          error) and a line break, read standard input to its end, exit 0.
//                          Its stop signals are taken as the installer takes them: a stop ends
//                          the job's group, then this program at once by that signal
//   stopping PROGRAM       take the stop signals as the installer does and write "ready"; the
//                          stop's orderly end writes "stop N" (the signal taken), works for two
//                          seconds, tries to start PROGRAM and writes "start CODE" (the start
//                          result), then ends this program by the signal taken
//   stdpaths FILE          write what descriptors 0, 1 and 2 lead to (one per line) to FILE
//   selfargv FILE ...      write the argument vector as read during static initialisation
//   sigstate FILE          write the signals ignored and blocked (the SigIgn and SigBlk lines
//                          of /proc/self/status) to FILE
//   passes FILE HOW        change this program's own signal state as the installer does (take
//                          the stop signals, ignore SIGPIPE and SIGTERM, block SIGUSR2, catch
//                          SIGUSR1 and SIGSEGV), then start "sigstate FILE" and exit with its
//                          exit code. HOW: "spawn" (an ordinary start), "ending" (one that ends
//                          with this program), "caught" (SIGPIPE caught instead of ignored)
//   race POINT PROGRAM ARGS...
//                          take the stop signals as the installer does (the stop writes
//                          "stop N"); pause the start of PROGRAM, which is passed the stops, at
//                          POINT ("before" the start gate or "holding" it): write "paused", read
//                          a line; then write "start CODE" (the start result) and, once PROGRAM
//                          ended, "heir ended CODE"; end by the stop taken, else exit 0
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/process.h"
#include "platform/process/self_process.h"
#include "platform/process/stop_signals.h"

namespace {
// Read before main, as the installer's configuration object does.
const std::vector<std::string> early_argv = platform::SelfArgv();

// One whole line on standard output, also when another thread writes one at the same time.
void SayLine(const std::string& line) { std::cout << line + "\n" << std::flush; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
  if (mode == "sleep" && argc >= 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "leaderexits" && argc >= 3) {
    static int ms = std::atoi(argv[2]);
    pthread_t other;
    if (pthread_create(&other, nullptr, [](void*) -> void* {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          std::exit(0);
        }, nullptr) != 0)
      return 101;
    pthread_exit(nullptr);
  }
  if (mode == "signal" && argc >= 3) {
    raise(std::atoi(argv[2]));
    return 101;
  }
  if (mode == "echo" && argc >= 3) {
    std::cout << argv[2] << "\n";
    return 0;
  }
  if (mode == "start" && argc >= 3) {
    platform::LaunchOptions o;
    o.program = argv[2];
    platform::Process p;
    const uint32_t err = p.Start(o);
    if (err == 0) p.Wait();
    return static_cast<int>(err);
  }
  if (mode == "job" && argc >= 3) {
    platform::WatchStopSignals();
    platform::SetStopHandler([](int, void*) { platform::EndByStopSignal(); }, nullptr);
    platform::LaunchOptions o;
    o.program = argv[2];
    o.arguments.assign(argv + 3, argv + argc);
    o.null_std_streams = true;
    o.group_ends_on_stop = true;
    platform::Process p;
    uint32_t code = p.Start(o);
    if (code == 0) code = p.Wait() ? p.ExitCode().value_or(107) : 108;
    std::cout << "ended " << code << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return 0;
  }
  if (mode == "passes" && argc >= 4) {
    const std::string how = argv[3];
    platform::WatchStopSignals();
    ::signal(SIGTERM, SIG_IGN);
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &caught, nullptr);
    ::sigaction(SIGSEGV, &caught, nullptr);
    if (how == "caught") {
      ::sigaction(SIGPIPE, &caught, nullptr);
    } else {
      ::signal(SIGPIPE, SIG_IGN);
    }
    sigset_t more;
    sigemptyset(&more);
    sigaddset(&more, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &more, nullptr);
    platform::LaunchOptions o;
    o.program = platform::SelfExePath();
    o.arguments = {"sigstate", argv[2]};
    o.end_with_parent = how == "ending";
    platform::Process p;
    const uint32_t err = p.Start(o);
    if (err != 0) return 110;
    return p.Wait() ? static_cast<int>(p.ExitCode().value_or(111)) : 112;
  }
  if (mode == "race" && argc >= 4) {
    static const bool holding = std::strcmp(argv[2], "holding") == 0;
    static std::promise<void> stop_said;
    platform::WatchStopSignals();
    platform::SetStopHandler(
        [](int signal, void*) {
          SayLine("stop " + std::to_string(signal));
          stop_said.set_value();
        },
        nullptr);
    platform::SetStartPauseForTests([](bool holding_gate) {
      if (holding_gate != holding) return;
      SayLine("paused");
      std::string go;
      std::getline(std::cin, go);
    });
    platform::LaunchOptions o;
    o.program = argv[3];
    o.arguments.assign(argv + 4, argv + argc);
    o.pass_stop_on = true;
    platform::Process p;
    const uint32_t code = p.Start(o);
    SayLine("start " + std::to_string(code));
    if (code == 0) {
      const bool ended = p.Wait(std::chrono::seconds(60));
      SayLine("heir ended " + std::to_string(ended ? p.ExitCode().value_or(113) : 114));
    }
    if (platform::StopSignalTaken() != 0) stop_said.get_future().wait_for(std::chrono::seconds(10));
    platform::EndByStopSignal();
    return 0;
  }
  if (mode == "stopping" && argc >= 3) {
    static const std::string program = argv[2];
    platform::WatchStopSignals();
    platform::SetStopHandler(
        [](int signal, void*) {
          std::cout << "stop " << signal << std::endl;
          std::this_thread::sleep_for(std::chrono::seconds(2));
          platform::LaunchOptions o;
          o.program = program;
          platform::Process p;
          std::cout << "start " << p.Start(o) << std::endl;
          platform::EndByStopSignal();
        },
        nullptr);
    std::cout << "ready" << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (argc < 3) return 102;
  std::ostringstream out;
  if (mode == "selfargv") {
    for (const auto& a : early_argv) out << a << '\0';
  } else if (mode == "argv") {
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
  } else if (mode == "cwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 103;
    out << buf;
  } else if (mode == "fds") {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 104;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) out << fd << "\n";
    }
    closedir(d);
  } else if (mode == "sigstate") {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) out << line << "\n";
    }
  } else if (mode == "stdpaths") {
    for (const char* fd : {"0", "1", "2"}) {
      char target[4096];
      const ssize_t n =
          readlink((std::string("/proc/self/fd/") + fd).c_str(), target, sizeof target);
      out << (n > 0 ? std::string(target, static_cast<size_t>(n)) : "<closed>") << "\n";
    }
  } else if (mode == "env" && argc >= 4) {
    const char* v = std::getenv(argv[3]);
    out << (v ? v : "<unset>");
  } else {
    return 105;
  }
  // Written only now, so that the output file is not among the descriptors listed above.
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  return file.good() ? 0 : 106;
}
