#include "platform/process/process_list.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/base/file_contents.h"
#include "platform/base/wide.h"

namespace platform {
namespace {

namespace fs = std::filesystem;


std::wstring FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return Utf8ToWide(slash == std::string_view::npos ? path : path.substr(slash + 1));
}


// Ended and waiting for its parent to reap it. A thread-group leader that ended alone shows as a
// zombie while its other threads run on: such a process still runs.
bool IsZombie(uint32_t pid) {
  const std::optional<std::string> stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;  // not ours to read (hidepid): it exists, as far as we can tell
  // "pid (name) state ..." : the name may hold anything, the last ')' ends it.
  const size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat->size()) return false;
  const char state = (*stat)[paren + 2];
  if (state != 'Z' && state != 'X') return false;
  // Field 20, the thread count, is the 18th after the name.
  size_t at = paren + 2;
  for (int field = 3; field < 20 && at != std::string::npos; ++field) {
    at = stat->find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos || std::strtoul(stat->c_str() + at, nullptr, 10) <= 1;
}

// "python3.11" -> "python": interpreters carry their version in the name.
std::string WithoutVersion(std::string name) {
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.'))
    name.pop_back();
  return name;
}

bool IsInterpreter(const fs::path& executable) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "sh", "bash", "dash", "zsh", "ksh", "python", "perl", "ruby", "node"};
  const std::string name = WithoutVersion(executable.filename().string());
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The script an interpreter runs: its first argument that is not an option. Options that take
// program text instead of a file ("-c", "-e", "-m") mean there is no script.
const std::string* ScriptOf(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-c" || a == "-e" || a == "-m") return nullptr;
    if (a.empty() || a.front() != '-') return &a;
  }
  return nullptr;
}

// The effective user of /proc/PID/status ("Uid:\treal\teffective\tsaved\tfs").
std::optional<uid_t> EffectiveUser(const fs::path& proc_dir) {
  const std::optional<std::string> status = ReadFileBytes(proc_dir / "status");
  if (!status) return std::nullopt;
  const size_t line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const char* cursor = status->c_str() + line + 5;
  char* end = nullptr;
  std::strtoul(cursor, &end, 10);  // the real user
  if (end == cursor) return std::nullopt;
  cursor = end;
  const unsigned long effective = std::strtoul(cursor, &end, 10);
  if (end == cursor) return std::nullopt;
  return static_cast<uid_t>(effective);
}

// The files a process runs: its executable and, for a known interpreter, the script (a relative
// one taken from the process's working folder). None when the executable cannot be read.
std::vector<fs::path> ProgramFiles(const ProcessInfo& process) {
  std::vector<fs::path> files;
  if (process.executable.empty()) return files;
  files.push_back(process.executable);
  if (!IsInterpreter(process.executable)) return files;
  const std::string* script = ScriptOf(process.argv);
  if (script == nullptr) return files;
  fs::path path = *script;
  if (path.is_relative()) {
    std::error_code ec;
    const fs::path cwd =
        fs::read_symlink(fs::path("/proc") / std::to_string(process.pid) / "cwd", ec);
    if (ec) return files;
    path = cwd / path;
  }
  files.push_back(std::move(path));
  return files;
}

// Whether `file` lies below `folder`, both with symbolic links resolved.
bool LiesBelow(const fs::path& file, fs::path folder) {
  folder = folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  if (folder.empty() || folder.is_relative()) return false;
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return false;
  const auto [in_folder, in_file] =
      std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  return in_folder == real_folder.end() && in_file != real_file.end();
}

}  // namespace

std::vector<std::string> ReadCmdlineFile(const std::filesystem::path& file) {
  std::vector<std::string> argv;
  const std::optional<std::string> bytes = ReadFileBytes(file);
  if (!bytes) return argv;
  const std::string& all = *bytes;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return argv;
}

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> list;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ProcessInfo info;
    info.pid = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    std::error_code link_ec;
    std::string exe = fs::read_symlink(it->path() / "exe", link_ec).native();
    static constexpr std::string_view kDeleted = " (deleted)";
    if (!link_ec && exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    if (!link_ec) info.executable = exe;
    info.argv = ReadCmdlineFile(it->path() / "cmdline");
    if (info.executable.empty() && info.argv.empty()) continue;  // gone, a zombie, or a kernel thread
    info.user = EffectiveUser(it->path());
    list.push_back(std::move(info));
  }
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return list;
}

std::vector<std::wstring> ProcessNames(const ProcessInfo& process) {
  std::vector<std::wstring> names;
  if (!process.executable.empty()) names.push_back(FileNameOf(process.executable.native()));
  if (!process.argv.empty() && !process.argv.front().empty()) {
    std::wstring started_as = FileNameOf(process.argv.front());
    if (names.empty() || names.front() != started_as) names.push_back(std::move(started_as));
  }
  if (!process.executable.empty() && IsInterpreter(process.executable)) {
    if (const std::string* script = ScriptOf(process.argv)) names.push_back(FileNameOf(*script));
  }
  return names;
}

uint32_t FindProcessIdByName(std::wstring_view name) {
  for (const ProcessInfo& p : ListProcesses()) {
    for (const std::wstring& n : ProcessNames(p))
      if (EqualsNoCase(n, name)) return p.pid;
  }
  return 0;
}

uint32_t FindProcessIdByName(std::wstring_view name, const ProcessScope& scope) {
  for (const ProcessInfo& p : ListProcesses()) {
    if (!p.user || std::find(scope.users.begin(), scope.users.end(), *p.user) == scope.users.end())
      continue;
    for (const fs::path& file : ProgramFiles(p)) {
      if (EqualsNoCase(FileNameOf(file.native()), name) && LiesBelow(file, scope.folder))
        return p.pid;
    }
  }
  return 0;
}

uint32_t FindProcessRunningFrom(const std::filesystem::path& folder) {
  for (const ProcessInfo& p : ListProcesses()) {
    for (const fs::path& file : ProgramFiles(p)) {
      if (LiesBelow(file, folder)) return p.pid;
    }
  }
  return 0;
}

bool ProcessRuns(uint32_t pid) {
  if (pid == 0 || pid > uint32_t(INT32_MAX)) return false;
  // Signal 0 only asks; another user's process answers EPERM and exists all the same.
  if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  return !IsZombie(pid);
}

}  // namespace platform
