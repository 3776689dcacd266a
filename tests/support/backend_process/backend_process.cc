/*
 * Runs mirolan-backend as a child process for tests and reads back the JSON-line logs it writes
 * under its root folder. Start builds the command line, starts the child with its stderr going to
 * <root>/stderr.txt, and reads two announcement lines from its stdout to learn the base URL and
 * the reporting port. Requests, ReportEvents and ReceivedEvents then poll the request and event
 * logs through ReadJsonLines. ForgetReceivedEvents and Start share forgotten_events_, the count of
 * log lines that ReceivedEvents skips. RunToEnd is the one-shot form for a run that ends by
 * itself, and HeaderValue and HeaderCount pick headers out of a logged request.
 */
#include "tests/support/backend_process/backend_process.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <utility>

#include "tests/support/test_util/tied_spawn.h"

namespace test_support {

// TempDir signals failure with an empty path and its error text, so the constructor throws rather
// than leave an object whose path() is empty.
ScratchDir::ScratchDir() : dir_("mirolan-test") {
  if (dir_.path().empty()) throw std::runtime_error(dir_.error());
}

EndedRun RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file) {
  EndedRun run;
  // The child appends to the file: what an earlier run wrote there must not count.
  std::error_code ec;
  std::filesystem::remove(stderr_file, ec);
  ChildProcess child;
  // When the child cannot be started, the result keeps status -1 and empty output and error.
  if (!child.Start(argv, stderr_file.string())) return run;
  while (auto line = child.ReadLine(std::chrono::seconds(10))) run.out.push_back(*line);
  // Stop reaps the child and returns its wait status; a child still running after its last line is
  // sent SIGTERM here.
  run.status = child.Stop();
  // The file is read only after the child is reaped, so everything the child wrote to it is
  // already there.
  std::ifstream in(stderr_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

bool BackendProcess::Start(const std::filesystem::path& root, const nlohmann::json& description,
                           const std::vector<std::string>& extra_args) {
  if (root != root_) forgotten_events_ = 0;  // a new event log; a restart appends to the old
  root_ = root;
  // Why the back end is not there goes to the test's output: a test only asserts on the result.
  const auto refuse = [&](const std::string& why) {
    std::ifstream err(root / "stderr.txt");
    std::cerr << "mirolan-backend in " << root.string() << " did not start: " << why << "\n"
              << std::string(std::istreambuf_iterator<char>(err), {});
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(root / "files", ec);
  if (ec) return refuse("cannot make " + (root / "files").string() + ": " + ec.message());
  // A null description leaves any backend.json already in root as it was, for example one written
  // by an earlier Start.
  if (!description.is_null()) {
    std::ofstream out(root / "backend.json", std::ios::trunc);
    out << description.dump(2);
    out.close();
    // The stream is checked after close so that a failed flush of the buffered output also counts
    // as a write error.
    if (!out) return refuse("cannot write backend.json: " + std::string(std::strerror(errno)));
  }
  // For example, runner {"prlimit", "--fsize=4096"}, binary "/b/mirolan-backend" and root "/r"
  // give FindInPath's result for "prlimit", then "--fsize=4096", "/b/mirolan-backend", "--root",
  // "/r", and then extra_args.
  std::vector<std::string> argv = runner_;
  if (!argv.empty()) argv[0] = FindInPath(argv[0]);
  for (const std::string& arg : {binary_, std::string("--root"), root.string()}) {
    argv.push_back(arg);
  }
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  if (!child_.Start(argv, (root / "stderr.txt").string())) {
    return refuse("cannot start it: " + std::string(std::strerror(errno)));
  }
  const auto line = child_.ReadLine(std::chrono::seconds(10));
  static const std::string kPrefix = "mirolan-backend listening on ";
  // rfind(prefix, 0) is a starts-with test; any other first line, or no line at all, is printed as
  // the reason.
  if (!line || line->rfind(kPrefix, 0) != 0) return refuse(line.value_or("no line in 10 s"));
  base_url_ = line->substr(kPrefix.size());
  const auto report_line = child_.ReadLine(std::chrono::seconds(10));
  static const std::string kReportPrefix = "mirolan-backend reporting on tcp://127.0.0.1:";
  if (!report_line || report_line->rfind(kReportPrefix, 0) != 0) {
    return refuse(report_line.value_or("no reporting line in 10 s"));
  }
  report_port_ = std::atoi(report_line->c_str() + kReportPrefix.size());
  return true;
}

std::vector<nlohmann::json> BackendProcess::Requests(size_t at_least) const {
  return ReadJsonLines(root_ / "requests.jsonl", at_least, std::chrono::seconds(5));
}

std::vector<nlohmann::json> BackendProcess::ReportEvents(size_t at_least,
                                                         std::chrono::milliseconds wait) const {
  return ReadJsonLines(root_ / "report_events.jsonl", at_least, wait);
}

std::vector<nlohmann::json> BackendProcess::ReceivedEvents(const std::string& event_code) const {
  const std::vector<nlohmann::json> lines = ReportEvents();
  std::vector<nlohmann::json> events;
  // Starts past the lines that were counted by the last ForgetReceivedEvents.
  for (size_t i = forgotten_events_; i < lines.size(); ++i) {
    if (!lines[i].contains("event_code")) continue;  // an undecodable frame
    if (event_code.empty() || lines[i]["event_code"] == event_code) events.push_back(lines[i]);
  }
  // Workers send in parallel, so the log's order is not the order of reporting.
  const auto number = [](const nlohmann::json& event, const char* key) {
    // A missing key, or text without digits, counts as 0.
    return std::strtoll(event["params"].value(key, std::string()).c_str(), nullptr, 10);
  };
  // stable_sort keeps log order only for exact ties; for example, (time 7, seq 2) comes after (7,
  // 1) whichever of the two was logged first.
  std::stable_sort(events.begin(), events.end(), [&](const auto& a, const auto& b) {
    return std::pair(number(a, "event_time"), number(a, "seq")) <
           std::pair(number(b, "event_time"), number(b, "seq"));
  });
  return events;
}

std::map<std::string, std::string> BackendProcess::ReportEnv() const {
  return {{"MIROLAN_REPORT_HOST", "127.0.0.1"},
          {"MIROLAN_REPORT_PORT", std::to_string(report_port_)},
          {"MIROLAN_REPORT_PUBLIC_KEY", report_public_key().string()}};
}

std::vector<nlohmann::json> ReadJsonLines(const std::filesystem::path& file, size_t at_least,
                                          std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      // A line is complete once its newline is there.
      if (in.eof()) break;
      // An empty line is skipped; a line that is not JSON makes parse throw.
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    // Each pass rereads the file from its start. With at_least 0 the call returns at once, and
    // past the deadline it returns whatever is there, possibly fewer lines.
    if (out.size() >= at_least || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string HeaderValue(const nlohmann::json& request, const std::string& name) {
  for (const auto& header : request.at("headers")) {
    // Each header is a [name, value] pair, and strcasecmp lets "content-type" match
    // "Content-Type".
    if (::strcasecmp(header[0].get<std::string>().c_str(), name.c_str()) == 0) {
      return header[1].get<std::string>();
    }
  }
  // A missing header gives an empty string, the same result as a header whose value is empty.
  return {};
}

int HeaderCount(const nlohmann::json& request, const std::string& name) {
  int count = 0;
  for (const auto& header : request.at("headers")) {
    if (::strcasecmp(header[0].get<std::string>().c_str(), name.c_str()) == 0) ++count;
  }
  return count;
}

}  // namespace test_support
