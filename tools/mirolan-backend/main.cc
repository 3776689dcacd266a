// mirolan-backend: the installer's back end on loopback, for tests, the demo and people.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "common/env/build_version.h"
#include "tools/mirolan-backend/backend_server.h"
#include "tools/mirolan-backend/port_file.h"
#include "tools/mirolan-backend/report_receiver.h"
#include "tools/mirolan-backend/root_lock.h"
#include "tools/options/tool_options.h"

namespace {

constexpr char kUsage[] =
    "usage: mirolan-backend --root DIR [--port N] [--log FILE] [--port-file FILE]\n"
    "                       [--tls-cert PEM --tls-key PEM] [--max-upload BYTES]\n"
    "                       [--report-port N] [--report-port-file FILE] [--report-key FILE]\n"
    "Serves the installer's back end on 127.0.0.1: component info, downloader policy,\n"
    "feedback settings, diagnosis upload, and the archives in DIR/files under /files/.\n"
    "Replies come from DIR/backend.json; uploads land in DIR/uploads; every request is\n"
    "logged as one JSON line to DIR/requests.jsonl (or --log FILE). An upload of more than\n"
    "--max-upload BYTES (default 256 MiB) is refused with 413; one that cannot be stored (a\n"
    "full disk) is answered 500 with the cause and leaves no file.\n"
    "--port 0 (the default) takes any free port. On start the program prints\n"
    "  mirolan-backend listening on http://127.0.0.1:PORT\n"
    "and, with --port-file, writes PORT to FILE (a FILE left by a back end that ended is\n"
    "removed at start; the new one appears whole once both ports are bound). SIGINT or\n"
    "SIGTERM stops it.\n"
    "The reporting receiver listens on a second port (--report-port, default any free port)\n"
    "and prints\n"
    "  mirolan-backend reporting on tcp://127.0.0.1:PORT\n"
    "Once both ports are bound (a start that fails writes no file but its lock) it writes a\n"
    "fresh public key to DIR/report_public_key.pem (the installer's\n"
    "MIROLAN_REPORT_PUBLIC_KEY), logs every event it receives as one JSON line to\n"
    "DIR/report_events.jsonl and answers as the \"report\" entries of backend.json say.\n"
    "A log line is written whole or not at all: on a full disk the lines that do not fit\n"
    "are lost (said once on standard error, and again when logging resumes), and a report\n"
    "frame whose events could not be logged is answered with the result -1, so the\n"
    "installer keeps the events and sends them again.\n"
    "--report-key FILE keeps the key pair's private half in FILE (written, mode 0600, when\n"
    "FILE is missing or empty), so a restarted receiver reads what was sent to the earlier one.\n"
    "While it runs it holds DIR (a lock on DIR/backend.lock, which holds its process id): a\n"
    "second back end on the same DIR is refused, naming the holder's process id, and changes\n"
    "none of the running one's files.\n"
    "Exit status: 0 stopped by a signal, 2 bad command line (an unknown option, a missing or\n"
    "bad value is named), missing root folder, a root folder a running back end holds, a\n"
    "backend.json that cannot be read or used, a --report-key FILE that cannot be read (a\n"
    "folder) or holds no private key, a port that cannot be listened on, or a file of the\n"
    "start that cannot be written (the cause is named). --version prints the version.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "mirolan-backend: %s\n", message.c_str());
  return 2;
}

// A command-line mistake: named, with the way to the usage.
int UsageError(const std::string& message) {
  return tool_options::UsageError(std::cerr, "mirolan-backend", message);
}

}  // namespace

int main(int argc, char** argv) {
  using tool_options::Option;
  const std::vector<Option> known = {
      Option::Flag({"--help", "-h"}),
      Option::Flag({"--version"}),
      Option::Text({"--root"}),
      Option::Number({"--port"}, 0, 65535),
      Option::Text({"--log"}),
      Option::Text({"--port-file"}),
      Option::Text({"--tls-cert"}),
      Option::Text({"--tls-key"}),
      Option::Number({"--max-upload"}, 0, INT64_MAX),
      Option::Number({"--report-port"}, 0, 65535),
      Option::Text({"--report-port-file"}),
      Option::Text({"--report-key"}),
  };
  std::string parse_error;
  const std::optional<tool_options::Parsed> parsed =
      tool_options::Parse(std::vector<std::string>(argv + 1, argv + argc), known, parse_error);
  if (!parsed) return UsageError(parse_error);
  if (parsed->Has("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed->Has("--version")) {
    PrintVersionLine(std::cout, "mirolan-backend");
    return 0;
  }
  if (!parsed->operands.empty()) {
    return UsageError("unexpected argument '" + parsed->operands[0] + "'");
  }
  const auto text = [&parsed](const char* name) {
    const tool_options::Given* given = parsed->Last(name);
    return given == nullptr ? std::string() : given->value;
  };
  const auto number = [&parsed](const char* name, int64_t fallback) {
    const tool_options::Given* given = parsed->Last(name);
    return given == nullptr ? fallback : given->number;
  };
  backend::ServerOptions options;
  options.root = text("--root");
  options.port = static_cast<int>(number("--port", 0));
  options.log_file = text("--log");
  options.tls_cert = text("--tls-cert");
  options.tls_key = text("--tls-key");
  options.max_upload_bytes =
      static_cast<uint64_t>(number("--max-upload", static_cast<int64_t>(options.max_upload_bytes)));
  const std::string port_file = text("--port-file");
  const std::string report_port_file = text("--report-port-file");
  const std::string report_key_file = text("--report-key");
  const int report_port = static_cast<int>(number("--report-port", 0));
  if (options.root.empty()) return UsageError("--root DIR is required");
  std::error_code ec;
  if (!std::filesystem::is_directory(options.root, ec)) {
    return Fail("root folder " + options.root.string() +
                (std::filesystem::exists(options.root, ec) ? " is not a folder"
                                                           : " does not exist"));
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return Fail("--tls-cert and --tls-key go together");
  }
  // Before anything is read or written in the folder: a running back end's files stay its own.
  std::string error;
  backend::RootLock root_lock;
  if (!root_lock.Take(options.root, error)) return Fail(error);
  auto description = backend::LoadDescription(options.root, error);
  if (!description) return Fail(error);

  // Signals are taken by one waiting thread, so the server stops outside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A file-size limit makes the write that passes it fail (EFBIG), which the upload answers
  // with its cause, instead of ending the whole back end.
  std::signal(SIGXFSZ, SIG_IGN);

  // A port file left by a back end that ended must not pass for this one's port while it starts.
  backend::PortFile port_out(port_file), report_port_out(report_port_file);
  port_out.RemoveLeftover();
  report_port_out.RemoveLeftover();

  // Nothing is written into the folder before both ports are bound: a second back end that
  // fails to start leaves a running one's key and port files as they are.
  backend::ReportReceiver receiver(options.root, description->report);
  backend::BackendServer server(options, std::move(*description));
  const int port = server.Bind(error);
  if (port < 0) return Fail(error);
  const int bound_report_port = receiver.Bind(report_port, report_key_file, error);
  if (bound_report_port < 0) return Fail(error);
  // What this start made goes again when a later step fails (a full disk): a start that fails
  // leaves nothing but its lock.
  std::vector<std::filesystem::path> made;
  const auto fail_start = [&made](const std::string& message) {
    for (const auto& file : made) ::unlink(file.c_str());
    return Fail(message);
  };
  std::filesystem::path made_log;
  if (!server.OpenLog(error, &made_log)) return Fail(error);
  if (!made_log.empty()) made.push_back(made_log);
  if (!receiver.Publish(error, made)) return fail_start(error);
  for (auto [file, number] : {std::pair{&port_out, port}, {&report_port_out, bound_report_port}}) {
    if (const int failed = file->Write(number)) {
      return fail_start("cannot write " + file->path().string() + ": " + std::strerror(failed));
    }
    if (!file->path().empty()) made.push_back(file->path());
  }
  std::printf("mirolan-backend listening on %s\n", server.base_url().c_str());
  std::printf("mirolan-backend reporting on tcp://127.0.0.1:%d\n", bound_report_port);
  std::fflush(stdout);
  receiver.Start();

  // A stop that comes before the server is listening would be lost, so the waiter repeats it
  // until Run has returned.
  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    while (!finished) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.Run();
  finished = true;
  // Run also ends when listening fails; wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  receiver.Stop();
  return 0;
}
