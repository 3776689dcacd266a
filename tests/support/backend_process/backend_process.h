// The real mirolan-backend as a child process for tests, in a root folder of the test's own,
// plus a scratch folder that removes itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process/child_process.h"
#include "tests/support/test_util/temp_dir.h"

namespace test_support {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
// Throws, with the system's reason, when it cannot be made.
class ScratchDir {
 public:
  ScratchDir();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

class BackendProcess {
 public:
  // `binary` is the mirolan-backend program; `runner`, when given, the program and arguments
  // it is started under (e.g. {"prlimit", "--fsize=4096"}), looked up in PATH.
  explicit BackendProcess(std::string binary, std::vector<std::string> runner = {})
      : binary_(std::move(binary)), runner_(std::move(runner)) {}

  // Writes `description` to <root>/backend.json (unless null), starts the server with
  // --root root and `extra_args`, and waits for its "listening" line. False when it did not come;
  // why, and what the back end wrote to its stderr, then goes to stderr.
  // A back end this object still runs is stopped first (its ChildProcess does that).
  bool Start(const std::filesystem::path& root, const nlohmann::json& description,
             const std::vector<std::string>& extra_args = {});
  // SIGTERM and reap; the wait status, -1 when it was not running.
  int Stop() { return child_.Stop(); }
  bool running() const { return child_.running(); }
  pid_t pid() const { return child_.pid(); }

  // "http://127.0.0.1:<port>" or the https form.
  const std::string& base_url() const { return base_url_; }
  std::string Url(const std::string& path) const { return base_url_ + path; }
  // The reporting receiver's port and the public key it wrote.
  int report_port() const { return report_port_; }
  std::filesystem::path report_public_key() const { return root_ / "report_public_key.pem"; }
  // The reporting receiver's event log, one JSON object per line; waits up to `wait` for at
  // least `at_least` entries.
  std::vector<nlohmann::json> ReportEvents(size_t at_least = 0,
                                           std::chrono::milliseconds wait =
                                               std::chrono::seconds(5)) const;
  // The decoded events of the receiver's log since the last ForgetReceivedEvents, in the order
  // they were reported ("event_time", then the client's "seq"), or only those of `event_code`.
  // Each is the receiver's line: {"event_code": ..., "params": {...}, ...}.
  std::vector<nlohmann::json> ReceivedEvents(const std::string& event_code = "") const;
  // Later ReceivedEvents calls leave out what the receiver logged so far.
  void ForgetReceivedEvents() { forgotten_events_ = ReportEvents().size(); }
  // The installer's settings pointing its reporting at this receiver.
  std::map<std::string, std::string> ReportEnv() const;

  // The request log, one JSON object per request. The server writes a line once its answer is
  // out, so a client may see the answer first: this waits up to five seconds for at least
  // `at_least` entries.
  std::vector<nlohmann::json> Requests(size_t at_least = 0) const;

 private:
  std::string binary_;
  std::vector<std::string> runner_;
  std::filesystem::path root_;
  ChildProcess child_;
  std::string base_url_;
  int report_port_ = 0;
  size_t forgotten_events_ = 0;
};

// A back end run that is to end by itself (refused at its start): its wait status, the lines
// it printed on standard output and what it wrote on standard error (through `stderr_file`).
// It is stopped after ten seconds without a line. An earlier `stderr_file` is replaced.
struct EndedRun {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};
EndedRun RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file);

// The JSON lines of `file` (a line counts once its newline is there); waits up to `wait` for at
// least `at_least` of them.
std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file, size_t at_least,
                                          std::chrono::milliseconds wait);

// The value of the first header named `name` (letter case ignored) in a request log entry,
// and how many such headers the request carried.
std::string HeaderValue(const nlohmann::json& request, const std::string& name);
int HeaderCount(const nlohmann::json& request, const std::string& name);

}  // namespace test_support
