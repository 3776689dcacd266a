// The documents as a reader meets them: every command example of README.md and docs/*.md that
// is marked to run (markdown_examples.h) runs and prints what its `output` block shows, and
// every link leads to a document and heading that exist.
//
// Each example runs as a bash script under `set -euo pipefail`, in a folder of its own under
// the test's TMPDIR: its working folder holds `build`, a link to this build tree (the reader
// runs the examples from the repository's top folder), and it gets a fresh machine root
// (MIROLAN_ROOT, not made yet), TMPDIR and HOME of its own, the build's bin folder first on
// PATH, no display and none of the caller's MIROLAN_* settings or proxies. It must end within
// its bound and leave nothing: no process, no object of its machine root in /dev/shm.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/root_objects.h"
#include "tests/docs/markdown_examples.h"
#include "tests/support/root_objects/root_objects_guard.h"
#include "tests/support/test_util/adopted_processes.h"
#include "tests/support/test_util/temp_dir.h"
#include "tests/support/test_util/tied_spawn.h"
#include "tests/support/test_util/wait_until.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const fs::path kSourceDir = MIROLAN_SOURCE_DIR;
const fs::path kBuildDir = MIROLAN_BUILD_DIR;
const fs::path kBinDir = MIROLAN_BIN_DIR;

// An example that runs longer is stopped and fails (the installer's runs take a few seconds).
constexpr auto kExampleLimit = test_support::Scaled(seconds(60));

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// README.md and docs/*.md, relative to the source tree ('|' between them).
std::vector<std::string> Documents() {
  std::vector<std::string> documents;
  std::istringstream list(MIROLAN_DOCUMENTS);
  for (std::string name; std::getline(list, name, '|');) {
    if (!name.empty()) documents.push_back(name);
  }
  return documents;
}

// Settings of the caller that would make an example's result depend on who runs it.
bool CallersOwn(const std::string& name) {
  static const std::set<std::string> kNames = {
      "PATH", "HOME", "TMPDIR", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY",
      "DBUS_SESSION_BUS_ADDRESS", "BASH_ENV", "ENV", "CDPATH", "http_proxy", "HTTP_PROXY",
      "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  return name.starts_with("MIROLAN_") || kNames.count(name) > 0;
}

std::vector<std::string> ExampleEnvironment(const fs::path& dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!CallersOwn(text.substr(0, text.find('=')))) env.push_back(text);
  }
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + kBinDir.string() + ":" +
                (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"));
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("TMPDIR=" + (dir / "tmp").string());
  env.push_back("MIROLAN_ROOT=" + (dir / "root").string());
  return env;
}

struct ExampleRun {
  int status = -1;  // the script's exit code; -1 when it did not exit by itself
  std::string output;
  std::string error;                // why it did not run, or that it was stopped
  std::vector<std::string> left;    // processes it left running
  std::vector<std::string> objects; // its machine root's objects left in /dev/shm
};

// Runs the script in `dir` (a fresh folder) as the file comment says.
ExampleRun RunExample(const std::string& script, const fs::path& dir) {
  ExampleRun run;
  std::error_code ec;
  for (const char* folder : {"work", "tmp", "home"}) fs::create_directories(dir / folder, ec);
  fs::create_directory_symlink(kBuildDir, dir / "work" / "build", ec);
  if (ec) {
    run.error = "cannot link the build tree into " + (dir / "work").string() + ": " + ec.message();
    return run;
  }
  const fs::path script_file = dir / "example.sh";
  std::ofstream(script_file, std::ios::binary) << "set -euo pipefail\n" << script;

  std::vector<std::string> env_text = ExampleEnvironment(dir);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const test_support::AdoptedProcesses adopted;
  const fs::path output_file = dir / "output.txt";
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  test_support::TiedSpawnOptions options;
  options.std_fds[0] = in_fd;
  options.std_fds[1] = out_fd;
  options.std_fds[2] = out_fd;
  options.folder = (dir / "work").string();
  options.search_path = true;
  options.envp = envp.data();
  pid_t pid = -1;
  const int rc = in_fd < 0 || out_fd < 0
                     ? EIO
                     : test_support::SpawnTied(&pid, {"bash", script_file.string()}, options);
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (rc != 0) {
    run.error = std::string("cannot start bash: ") + std::strerror(rc);
    return run;
  }
  int status = 0;
  const bool ended = test_support::WaitUntil(
      [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kExampleLimit);
  if (!ended) {
    test_support::SignalGroup(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.error = "it did not end within " +
                std::to_string(std::chrono::duration_cast<seconds>(kExampleLimit).count()) +
                " s and was killed";
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else {
    run.error = "it ended by signal " + std::to_string(WTERMSIG(status));
  }
  run.output = ReadFile(output_file);
  // Whatever the script started comes to this process when the script ends; a moment is
  // allowed for what is ending anyway.
  for (const pid_t left : adopted.LeftAfter(test_support::Scaled(milliseconds(2000)))) {
    run.left.push_back(std::to_string(left) + " " + test_support::CommandOf(left));
  }
  test_support::KillGroupRemains(pid);
  if (run.left.empty()) run.objects = platform::ObjectFilesOfRoot(dir / "root");
  return run;
}

std::string Indented(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
  return out;
}

class DocumentExamples : public ::testing::TestWithParam<std::string> {};

TEST_P(DocumentExamples, RunAndPrintWhatTheyShow) {
  const fs::path document = kSourceDir / GetParam();
  const std::string text = ReadFile(document);
  ASSERT_FALSE(text.empty()) << "cannot read " << document;
  const doc_test::ExampleScan scan = doc_test::ScanExamples(text);
  for (const std::string& problem : scan.problems) ADD_FAILURE() << GetParam() << ", " << problem;

  for (const doc_test::Example& example : scan.examples) {
    if (!example.run) continue;
    const std::string where = GetParam() + ":" + std::to_string(example.line);
    SCOPED_TRACE("the example at " + where);
    const test_support::TempDir dir("doc-example");
    ASSERT_FALSE(dir.path().empty()) << dir.error();
    const test_support::RootObjectsGuard objects(dir.path() / "root");
    const ExampleRun run = RunExample(example.script, dir.path());
    EXPECT_TRUE(run.error.empty() && run.status == 0)
        << where << ": " << (run.error.empty() ? "exit " + std::to_string(run.status) : run.error)
        << "\n  script:\n" << Indented(example.script) << "  output:\n" << Indented(run.output);
    if (example.output && run.error.empty()) {
      EXPECT_TRUE(doc_test::OutputMatches(*example.output, run.output))
          << where << ": the output differs from the block at line " << example.output_line
          << "\n  shown:\n" << Indented(*example.output) << "  printed:\n"
          << Indented(run.output);
    }
    for (const std::string& process : run.left) {
      ADD_FAILURE() << where << " left this process running: " << process;
    }
    for (const std::string& object : run.objects) {
      ADD_FAILURE() << where << " left this object of its machine root: /dev/shm/" << object;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(
      static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExamples, ::testing::ValuesIn(Documents()),
                         CaseName);

TEST(Documents, EveryLinkLeadsToADocumentAndHeadingThatExist) {
  for (const std::string& name : Documents()) {
    const fs::path document = kSourceDir / name;
    const std::string text = ReadFile(document);
    for (const doc_test::Link& link : doc_test::LocalLinks(text)) {
      const std::string where = name + ":" + std::to_string(link.line);
      const fs::path target =
          link.target.empty() ? document : (document.parent_path() / link.target);
      std::error_code ec;
      if (!fs::exists(target, ec)) {
        ADD_FAILURE() << where << ": the link to " << link.target << " leads nowhere";
        continue;
      }
      if (link.anchor.empty() || target.extension() != ".md") continue;
      const std::vector<std::string> anchors = doc_test::HeadingAnchors(ReadFile(target));
      EXPECT_NE(std::find(anchors.begin(), anchors.end(), link.anchor), anchors.end())
          << where << ": " << target.lexically_relative(kSourceDir).string()
          << " has no heading #" << link.anchor;
    }
  }
}

// The README stays a five-minute read that leads to every other document.
TEST(Documents, ReadmeIsShortAndLinksEveryDocument) {
  const std::string readme = ReadFile(kSourceDir / "README.md");
  EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 200)
      << "README.md is longer than 200 lines: move reference material into docs/";
  std::set<std::string> linked;
  for (const doc_test::Link& link : doc_test::LocalLinks(readme)) linked.insert(link.target);
  for (const std::string& name : Documents()) {
    if (name.starts_with("docs/")) {
      EXPECT_EQ(linked.count(name), 1u) << "README.md links no " << name;
    }
  }
}

}  // namespace
