#include "tests/support/component_backend/component_backend.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

namespace {

int RunQuiet(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

PackedFile SetupProgram(const std::string& component, int exit_code) {
  return {"Setup.exe",
          "#!/bin/sh\n"
          "echo \"" + component + " $*\" >> \"$MIROLAN_ROOT/setup-runs.txt\"\n"
          "exit " + std::to_string(exit_code) + "\n",
          0755};
}

std::vector<PackedFile> StorePackage(int setup_exit_code) {
  return {SetupProgram("MirolanStore", setup_exit_code),
          {"MirolanLauncher.exe", "launcher", 0755},
          {"Uninstall.exe", "uninstaller", 0755},
          {"resources/icon/apk.ico", std::string(64, 'I'), 0644}};
}

std::vector<PackedFile> PlainPackage(const std::string& component, int setup_exit_code) {
  return {SetupProgram(component, setup_exit_code)};
}

bool PackArchive(const fs::path& archive, const std::vector<PackedFile>& files) {
  const fs::path source = archive.parent_path() / (".src-" + archive.filename().string());
  std::error_code ec;
  fs::remove_all(source, ec);
  fs::remove(archive, ec);
  for (const PackedFile& file : files) {
    const fs::path target = source / file.path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary | std::ios::trunc) << file.content;
    ::chmod(target.c_str(), file.mode);
  }
  const int rc = RunQuiet({"7zz", "a", "-t7z", "-mx1", "-bd", archive.string(), "*"}, source);
  fs::remove_all(source, ec);
  return rc == 0;
}

nlohmann::json ComponentEntry(const std::string& name, int type, const std::string& version) {
  return {{"name", name}, {"type", type}, {"version", version}, {"file", name + ".7z"}};
}

nlohmann::json CompInfoReply(const std::vector<nlohmann::json>& entries,
                             const std::string& version, const std::string& exp_id) {
  nlohmann::json components = nlohmann::json::array();
  for (const nlohmann::json& entry : entries) {
    const std::string file = entry.at("file");
    components.push_back({{"name", entry.at("name")},
                          {"type", entry.at("type")},
                          {"version", entry.at("version")},
                          {"size", "{size:" + file + "}"},
                          {"md5", "{md5:" + file + "}"},
                          {"url", "{base}/files/" + file}});
  }
  return {{"code", 0},
          {"data", {{"version", version}, {"exp_id", exp_id}, {"components", components}}}};
}

std::vector<std::string> SetupRuns(const fs::path& machine_root) {
  std::vector<std::string> lines;
  std::ifstream in(machine_root / "setup-runs.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace test_support
