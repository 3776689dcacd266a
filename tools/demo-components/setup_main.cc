// Setup.exe of the demo components: the program each component package carries and the
// installer runs after extracting it. It installs its component the way the product's own
// setup programs do, so that a demo install leaves a machine the installer recognises:
//   1. writes the component version as REG_SZ "Version" under the component's registry key
//      (HKLM, ProductEnv::RegistryKey(type)), which the product environment and the reports read;
//   2. copies the files listed in "component.json" beside it: "files" into the component's
//      install folder (ProductEnv::ComponentInstallDir(type): for the store application the
//      version folder, where the hand-over looks for MirolanStore.exe), "folder_files" into the
//      component's folder above it (ProductEnv::ComponentFolder(type): where the uninstall
//      entry and the URL scheme expect Uninstall.exe and MirolanLauncher.exe);
//   3. for a component with "shortcut", creates a desktop and a start-menu shortcut unless the
//      installer passed --no-create-desktop-link / --no-create-start-menu-link.
// "component.json": {"name": "...", "type": N, "version": "...", "files": ["rel/path", ...],
// "folder_files": [...] (optional), "shortcut": "Display name" (optional)}. The machine is $MIROLAN_ROOT, inherited from the
// installer. Prints what it did; exits 0 on success, 1 on any failure (with the reason on
// standard error).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/env/product_env.h"
#include "common/utils/registry.h"
#include "common/utils/system.h"
#include "platform/base/wide.h"
#include "platform/machine/known_folders.h"
#include "platform/process/self_process.h"

namespace {

namespace fs = std::filesystem;

struct Component {
  std::string name;
  int type = 0;
  std::string version;
  std::vector<std::string> files;
  std::vector<std::string> folder_files;
  std::string shortcut;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "Setup.exe: %s\n", message.c_str());
  return 1;
}

bool HasSwitch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

// A path from the manifest must stay inside the package folder.
bool IsPlainRelative(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return false;
  for (const fs::path& part : path) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

// An internet-shortcut file pointing at the program.
bool WriteShortcut(const fs::path& folder, const std::string& name, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(folder / (name + ".url"), std::ios::trunc);
  out << "[InternetShortcut]\r\nURL=file://" << target.string() << "\r\n";
  return static_cast<bool>(out);
}

// Copies package/<file> to target/<file> for each file; false (with the reason printed) on
// the first failure.
bool CopyFiles(const fs::path& package, const std::vector<std::string>& files,
               const fs::path& target) {
  for (const std::string& file : files) {
    const fs::path relative(file);
    if (!IsPlainRelative(relative)) {
      Fail("refused path " + file);
      return false;
    }
    std::error_code ec;
    fs::create_directories((target / relative).parent_path(), ec);
    fs::copy_file(package / relative, target / relative, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Fail("cannot copy " + file + ": " + ec.message());
      return false;
    }
  }
  return true;
}

std::optional<fs::path> KnownFolder(int csidl) {
  const auto path = utils::GetFolderPath(csidl);
  if (!path) return std::nullopt;
  return platform::PathFromWide(*path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::puts(
        "usage: Setup.exe [--no-create-desktop-link \"\"] [--no-create-start-menu-link \"\"]\n"
        "Installs the demo component described by component.json beside this program into\n"
        "the machine root $MIROLAN_ROOT.");
    return 0;
  }
  const fs::path package = platform::SelfExePath().parent_path();
  Component component;
  try {
    std::ifstream in(package / "component.json");
    const nlohmann::json manifest = nlohmann::json::parse(in);
    manifest.at("name").get_to(component.name);
    manifest.at("type").get_to(component.type);
    manifest.at("version").get_to(component.version);
    manifest.at("files").get_to(component.files);
    component.folder_files = manifest.value("folder_files", std::vector<std::string>{});
    component.shortcut = manifest.value("shortcut", "");
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("bad component.json: ") + e.what());
  }
  if (component.type < 0 || component.type > 7) return Fail("bad component type");

  ProductEnv& env = ProductEnv::Instance();
  env.Init(L"Mirolan");
  const std::wstring key = env.RegistryKey(component.type);
  if (!utils::WriteRegString(platform::HKEY_LOCAL_MACHINE, key, L"Version",
                             platform::Utf8ToWide(component.version))) {
    return Fail("cannot write the component version");
  }
  const fs::path folder = platform::PathFromWide(env.ComponentFolder(component.type));
  const std::wstring target_dir = env.ComponentInstallDir(component.type);
  const fs::path target = target_dir.empty() ? folder : platform::PathFromWide(target_dir);
  if (!CopyFiles(package, component.files, target) ||
      !CopyFiles(package, component.folder_files, folder)) {
    return 1;
  }

  if (!component.shortcut.empty() && !component.files.empty()) {
    const fs::path program = target / component.files.front();
    if (!HasSwitch(argc, argv, "--no-create-desktop-link")) {
      if (const auto desktop = KnownFolder(platform::CSIDL_DESKTOPDIRECTORY)) {
        WriteShortcut(*desktop, component.shortcut, program);
      }
    }
    if (!HasSwitch(argc, argv, "--no-create-start-menu-link")) {
      if (const auto programs = KnownFolder(platform::CSIDL_PROGRAMS)) {
        WriteShortcut(*programs / "Zorvane", component.shortcut, program);
      }
    }
  }
  std::printf("Setup.exe: %s %s installed into %s\n", component.name.c_str(),
              component.version.c_str(), target.c_str());
  return 0;
}
