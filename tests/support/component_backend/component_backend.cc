/*
 * Builds the inputs of component-install tests: file lists for packages, 7z archives packed from
 * them, and the JSON the back end is described with. A test takes StorePackage or PlainPackage,
 * passes the list to PackArchive (or uses PackStoreAndEngine for both the store and the engine),
 * gives the returned description to the back end, and after a run reads SetupRuns to see which
 * setup programs ran with which arguments. The names in the descriptions must match the archive
 * names, since each entry's "file" is "<name>.7z".
 */
#include "tests/support/component_backend/component_backend.h"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include "tests/support/test_util/run_tool.h"

namespace test_support {

namespace fs = std::filesystem;

// The script's line goes under the machine root, where SetupRuns reads it. For example,
// SetupProgram("MirolanStore", 3) run with the argument /S logs "MirolanStore /S" and exits 3.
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

// mt19937 is deterministic, so the same seed and size always give the same bytes; each char takes
// the low byte of one 32-bit draw.
PackedFile IncompressibleFile(const std::string& path, size_t bytes, unsigned seed) {
  std::string content(bytes, '\0');
  std::mt19937 random(seed);
  for (char& c : content) c = static_cast<char>(random());
  return {path, content, 0644};
}

std::vector<PackedFile> PlainPackage(const std::string& component, int setup_exit_code) {
  return {SetupProgram(component, setup_exit_code)};
}

// The staging folder ".src-<archive name>" sits beside the archive, so two archives in one folder
// stage apart. Leftover staging and the old archive are removed first, because 7zz "a" adds to an
// archive that already exists. The staging folder is removed again after packing, whatever 7zz
// returned.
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
  const int rc = RunTool({"7zz", "a", "-t7z", "-mx1", "-bd", archive.string(), "*"}, source);
  fs::remove_all(source, ec);
  return rc == 0;
}

nlohmann::json ComponentEntry(const std::string& name, int type, const std::string& version) {
  return {{"name", name}, {"type", type}, {"version", version}, {"file", name + ".7z"}};
}

// Each entry must carry "file", "name", "type" and "version", and at() throws otherwise. For
// MirolanStore.7z the size is "{size:MirolanStore.7z}", the md5 is "{md5:MirolanStore.7z}" and the
// url is "{base}/files/MirolanStore.7z".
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

// A missing file gives no lines, which reads as "no setup ran".
std::vector<std::string> SetupRuns(const fs::path& machine_root) {
  std::vector<std::string> lines;
  std::ifstream in(machine_root / "setup-runs.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

nlohmann::json StoreAndEngineDescription(const nlohmann::json& info_reply) {
  nlohmann::json description = {{"components",
                                 {ComponentEntry("MirolanStore", 1, "3.0.0.1"),
                                  ComponentEntry("MirolanEngine", 2, "7.0.0.0")}}};
  // Without "replies" the back end builds its default reply; the key is the request path the reply
  // is given for.
  if (!info_reply.is_null()) {
    description["replies"] = {{"/v3/dezod_client_update", {{"body", info_reply}}}};
  }
  return description;
}

std::optional<nlohmann::json> PackStoreAndEngine(const fs::path& backend_root,
                                                 const std::vector<PackedFile>& store) {
  const fs::path files = backend_root / "files";
  // Short-circuit: when the store package fails, the engine is not packed.
  if (!PackArchive(files / "MirolanStore.7z", store) ||
      !PackArchive(files / "MirolanEngine.7z", PlainPackage("MirolanEngine")))
    return std::nullopt;
  return StoreAndEngineDescription(CompInfoReply(
      {ComponentEntry("MirolanStore", 1, "3.0.0.1"), ComponentEntry("MirolanEngine", 2, "7.0.0.0")},
      "3.0.0.1", ""));
}

}  // namespace test_support
