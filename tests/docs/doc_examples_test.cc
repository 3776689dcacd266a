// The documents as a reader meets them: every command example of README.md and docs/*.md that
// is marked to run (markdown_examples.h) runs and prints what its `output` block shows, and
// every link leads to a document and heading that exist.
//
// An example runs in a folder of its own under the test's TMPDIR: its working folder holds
// `build`, a link to this build tree (the reader runs the examples from the repository's top
// folder), and it gets a machine root (MIROLAN_ROOT, not made yet), TMPDIR and HOME there, the
// build's bin folder first on PATH, no display and none of the caller's MIROLAN_* settings or
// proxies. It runs three times, as a reader may run it:
// - twice as a bash script under `set -euo pipefail` in the same folder: the second run starts
//   from what the first left (a port file, a log, a record), which must not mislead it;
// - then, in a fresh folder, pasted twice into one shell (bash reading it from its standard
//   input, without `set -e`, as an interactive shell takes a paste), the temporary folder
//   emptied between the pastes as a reader clears what an example made there.
// Each run (each paste) ends with 0 within its bound and prints what the output block shows,
// and leaves no process and no object of its machine root in /dev/shm. The pastes leave the
// shell as they found it: its working folder, options, traps and exported variables. Nothing of
// any run appears outside its folder: in the root folder (where a path made from an empty
// variable lands), the user's home folder or the temporary folders (an empty TMPDIR).
#include <fcntl.h>
#include <pwd.h>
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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// A run that takes longer is stopped and fails (the installer's runs take a few seconds); the
// pasted run, two pastes, gets twice as long.
constexpr auto kExampleLimit = test_support::Scaled(seconds(60));

// The line the pasted run prints after each paste, followed by the paste's status.
constexpr std::string_view kPasteEnd = "doc-test: the paste ended with status ";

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

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Writes what the shell is left with into `file`: its working folder, options, traps and
// exported variables.
std::string ShellStateTo(const fs::path& file) {
  return "{ pwd; echo \"$-\"; trap -p; export -p; } >" + ShellQuoted(file.string()) + "\n";
}

// The example pasted twice into one shell, its temporary folder emptied between the pastes;
// the shell's state is noted before (state-0) and after each paste (state-1, state-2).
std::string PastedTwice(const std::string& script, const fs::path& dir) {
  std::string stream = ShellStateTo(dir / "state-0");
  for (const int paste : {1, 2}) {
    if (paste == 2) {
      stream += "find " + ShellQuoted((dir / "tmp").string()) + " -mindepth 1 -delete\n";
    }
    stream += script;
    stream += "echo \"" + std::string(kPasteEnd) + "$?\"\n";
    stream += ShellStateTo(dir / ("state-" + std::to_string(paste)));
  }
  return stream;
}

enum class RunAs { kScript, kPastedTwice };

struct ExampleRun {
  int status = -1;  // bash's exit code; -1 when it did not exit by itself
  std::string output;
  std::string error;                // why it did not run, or that it was stopped
  bool stopped = false;             // killed at its bound
  std::vector<std::string> left;    // processes it left running
  std::vector<std::string> objects; // its machine root's objects left in /dev/shm
};

// Runs the script in `dir` as the file comment says; `dir` may hold an earlier run's folders.
ExampleRun RunExample(const std::string& script, const fs::path& dir, RunAs as) {
  ExampleRun run;
  std::error_code ec;
  for (const char* folder : {"work", "tmp", "home"}) fs::create_directories(dir / folder, ec);
  if (!fs::is_symlink(dir / "work" / "build", ec)) {
    fs::create_directory_symlink(kBuildDir, dir / "work" / "build", ec);
  }
  if (ec) {
    run.error = "cannot link the build tree into " + (dir / "work").string() + ": " + ec.message();
    return run;
  }
  const bool pasted = as == RunAs::kPastedTwice;
  const fs::path script_file = dir / (pasted ? "pasted.sh" : "example.sh");
  std::ofstream(script_file, std::ios::binary)
      << (pasted ? PastedTwice(script, dir) : "set -euo pipefail\n" + script);

  std::vector<std::string> env_text = ExampleEnvironment(dir);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const test_support::AdoptedProcesses adopted;
  const fs::path output_file = dir / "output.txt";
  // A pasted example is the shell's input, as a paste is: what reads its standard input reads
  // the rest of the paste.
  const int in_fd = ::open(pasted ? script_file.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  test_support::TiedSpawnOptions options;
  options.std_fds[0] = in_fd;
  options.std_fds[1] = out_fd;
  options.std_fds[2] = out_fd;
  options.folder = (dir / "work").string();
  options.search_path = true;
  options.envp = envp.data();
  pid_t pid = -1;
  const std::vector<std::string> argv =
      pasted ? std::vector<std::string>{"bash", "-s"}
             : std::vector<std::string>{"bash", script_file.string()};
  const int rc = in_fd < 0 || out_fd < 0 ? EIO : test_support::SpawnTied(&pid, argv, options);
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (rc != 0) {
    run.error = std::string("cannot start bash: ") + std::strerror(rc);
    return run;
  }
  const auto limit = pasted ? 2 * kExampleLimit : kExampleLimit;
  int status = 0;
  const bool ended =
      test_support::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    test_support::SignalGroup(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.stopped = true;
    run.error = "it did not end within " +
                std::to_string(std::chrono::duration_cast<seconds>(limit).count()) +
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

// One paste of a pasted run: its status (-1 when the shell did not get to its end) and output.
struct Paste {
  int status = -1;
  std::string output;
};

// The two pastes of a pasted run's output, each ended by its kPasteEnd line.
std::vector<Paste> PastesOf(const std::string& output) {
  std::vector<Paste> pastes(1);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kPasteEnd)) {
      try {
        pastes.back().status = std::stoi(line.substr(kPasteEnd.size()));
      } catch (const std::exception&) {
      }
      pastes.emplace_back();
      continue;
    }
    pastes.back().output += line + "\n";
  }
  pastes.resize(2);
  return pastes;
}

std::string Indented(const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "    " + line + "\n";
  return out;
}

// A run's verdict: exit 0 and the output shown (`error` says why it has no exit code).
void ExpectRanAsShown(const std::string& where, const doc_test::Example& example,
                      const std::string& error, int status, const std::string& output) {
  EXPECT_TRUE(error.empty() && status == 0)
      << where << ": " << (error.empty() ? "exit " + std::to_string(status) : error)
      << "\n  script:\n" << Indented(example.script) << "  output:\n" << Indented(output);
  if (example.output && error.empty()) {
    EXPECT_TRUE(doc_test::OutputMatches(*example.output, output))
        << where << ": the output differs from the block at line " << example.output_line
        << "\n  shown:\n" << Indented(*example.output) << "  printed:\n" << Indented(output);
  }
}

void ExpectLeftNothing(const std::string& where, const ExampleRun& run) {
  for (const std::string& process : run.left) {
    ADD_FAILURE() << where << " left this process running: " << process;
  }
  for (const std::string& object : run.objects) {
    ADD_FAILURE() << where << " left this object of its machine root: /dev/shm/" << object;
  }
}

// The names of everything under `dir` (the link to the build tree is not followed).
void AddNamesUnder(const fs::path& dir, std::set<std::string>& names) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied,
                                           ec), end;
       !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
}

// The words of a script that may name a file.
void AddWordsOf(const std::string& script, std::set<std::string>& names) {
  std::string word;
  for (const char c : script + "\n") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
      word += c;
    } else if (!word.empty()) {
      names.insert(word);
      word.clear();
    }
  }
}

// The folders outside an example's own where a slip lands: the root folder (a path made from
// an empty variable), the user's home folder (by HOME and by the password database) and the
// temporary folders (the test's TMPDIR, and /tmp for an empty one). Their entries are noted when
// the object is made; only the top level is seen.
class OutsideFolders {
 public:
  OutsideFolders() {
    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      homes.emplace_back(home);
    }
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      homes.emplace_back(user->pw_dir);
    }
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    Watch("/", Kind::kQuiet);
    for (const fs::path& folder : homes) Watch(folder, Kind::kShared);
    if (!ec) Watch(temp, Kind::kShared);
    Watch("/tmp", Kind::kShared);
  }

  // The entries that appeared since: in the root folder any; in the others, where other
  // programs (the tests beside this one) make files at the same time, those named as something
  // the example made or names (`own`).
  std::vector<std::string> NewEntries(const std::set<std::string>& own) const {
    std::vector<std::string> found;
    for (const auto& [folder, watched] : folders_) {
      for (const std::string& name : NamesIn(folder)) {
        if (watched.names.count(name) == 0 &&
            (watched.kind == Kind::kQuiet || own.count(name) > 0)) {
          found.push_back((fs::path(folder) / name).string());
        }
      }
    }
    return found;
  }

 private:
  enum class Kind { kQuiet, kShared };
  struct Watched {
    Kind kind;
    std::set<std::string> names;
  };

  static std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      names.insert(it->path().filename().string());
    }
    return names;
  }

  void Watch(const fs::path& folder, Kind kind) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return;
    // A folder seen twice (HOME is /tmp, say) is watched as the laxer kind.
    const auto [at, added] = folders_.try_emplace(canonical.string(), Watched{kind, {}});
    if (!added) {
      if (kind == Kind::kShared) at->second.kind = kind;
      return;
    }
    at->second.names = NamesIn(canonical);
  }

  std::map<std::string, Watched> folders_;
};

// Where the shell a paste left differs from the one it found (state files of PastedTwice).
std::string ShellChanges(const fs::path& dir, int paste) {
  const std::string before = ReadFile(dir / ("state-" + std::to_string(paste - 1)));
  const std::string after = ReadFile(dir / ("state-" + std::to_string(paste)));
  if (before == after) return {};
  std::set<std::string> before_lines, after_lines;
  std::istringstream in_before(before), in_after(after);
  for (std::string line; std::getline(in_before, line);) before_lines.insert(line);
  for (std::string line; std::getline(in_after, line);) after_lines.insert(line);
  std::string changes;
  for (const std::string& line : before_lines) {
    if (after_lines.count(line) == 0) changes += "    - " + line + "\n";
  }
  for (const std::string& line : after_lines) {
    if (before_lines.count(line) == 0) changes += "    + " + line + "\n";
  }
  return changes.empty() ? "    (the state could not be read)\n" : changes;
}

// The example pasted twice into one shell in `dir` (a fresh folder), as the file comment says.
void CheckPastedTwice(const std::string& where, const doc_test::Example& example,
                      const fs::path& dir) {
  const ExampleRun pasted = RunExample(example.script, dir, RunAs::kPastedTwice);
  EXPECT_TRUE(pasted.error.empty() && pasted.status == 0)
      << where << " pasted twice: "
      << (pasted.error.empty() ? "the shell exited with " + std::to_string(pasted.status)
                               : pasted.error)
      << "\n  output:\n" << Indented(pasted.output);
  const std::vector<Paste> pastes = PastesOf(pasted.output);
  for (const int paste : {1, 2}) {
    const std::string paste_where = where + " (paste " + std::to_string(paste) + ")";
    const Paste& result = pastes[paste - 1];
    ExpectRanAsShown(paste_where, example,
                     result.status < 0 ? "the shell did not get to its end" : "",
                     result.status, result.output);
    if (result.status < 0) continue;
    const std::string changes = ShellChanges(dir, paste);
    EXPECT_TRUE(changes.empty())
        << paste_where << " changed the reader's shell (run what changes it in a subshell):\n"
        << changes;
  }
  ExpectLeftNothing(where + " pasted twice", pasted);
}

class DocumentExamples : public ::testing::TestWithParam<std::string> {};

TEST_P(DocumentExamples, RunTwiceAndPastedTwicePrintWhatTheyShowAndStayInTheirFolder) {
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
    const test_support::TempDir pasted_dir("doc-example-pasted");
    ASSERT_FALSE(pasted_dir.path().empty()) << pasted_dir.error();
    const test_support::RootObjectsGuard objects(dir.path() / "root");
    const test_support::RootObjectsGuard pasted_objects(pasted_dir.path() / "root");
    const OutsideFolders outside;

    // An example that hangs is not run again: the document's time-out leaves room for one
    // bound only.
    bool stopped = false;
    for (const int round : {1, 2}) {
      if (stopped) break;
      const std::string run_where = where + " (run " + std::to_string(round) + " as a script)";
      const ExampleRun run = RunExample(example.script, dir.path(), RunAs::kScript);
      ExpectRanAsShown(run_where, example, run.error, run.status, run.output);
      ExpectLeftNothing(run_where, run);
      stopped = run.stopped;
    }
    if (!stopped) CheckPastedTwice(where, example, pasted_dir.path());

    std::set<std::string> own;
    AddNamesUnder(dir.path(), own);
    AddNamesUnder(pasted_dir.path(), own);
    AddWordsOf(example.script, own);
    for (const std::string& entry : outside.NewEntries(own)) {
      ADD_FAILURE() << where << " wrote outside its folder: " << entry;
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
  size_t words = 0;
  std::istringstream in(readme);
  for (std::string word; in >> word;) ++words;
  EXPECT_LE(words, 1200u) << "README.md is longer than 1200 words: move reference material into "
                             "docs/";
  std::set<std::string> linked;
  for (const doc_test::Link& link : doc_test::LocalLinks(readme)) linked.insert(link.target);
  for (const std::string& name : Documents()) {
    if (name.starts_with("docs/")) {
      EXPECT_EQ(linked.count(name), 1u) << "README.md links no " << name;
    }
  }
}

}  // namespace
