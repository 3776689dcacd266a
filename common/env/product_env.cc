/*
 * Derives the product's registry keys and folders from a product name, and reads or writes its
 * machine-wide and per-user registry values. Init must run first: it fixes the product key under
 * SOFTWARE, the engine's separate key, and the Program Files and AppData product folders that
 * later getters build on. Paths come from Join, which splits backslash-separated components onto a
 * native folder, and most getters create their folder through Ensured, returning the path even
 * when creation fails. Component lookups take the type as a plain int and give an empty string, or
 * the default version, for a number outside ComponentType.
 */
#include "common/env/product_env.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/xchar.h>

#include "common/env/registry_number.h"
#include "common/env/temp_folder.h"
#include "common/utils/filesystem.h"
#include "common/utils/registry.h"
#include "common/utils/system.h"
#include "common/utils/text.h"
#include "platform/base/no_follow_folder.h"
#include "platform/base/wide.h"
#include "platform/machine/drive_table.h"
#include "platform/machine/known_folders.h"
#include "platform/machine/root_split.h"

namespace {

using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

// Per component: the registry subkey name and the folder name below the install path.
struct ComponentNames {
  const wchar_t* key;
  const wchar_t* folder;
};

// Indexed by ComponentType; callers check the number first.
constexpr std::array<ComponentNames, kComponentTypeCount> kComponentNames = {{
    {L"Other", L"Data"},
    {L"Mirolan", L"Application"},
    {L"MirolanBox", L"MirolanBox"},
    {L"Image", L"Image"},
    {L"QlvnRuntime", L"QlvnRuntime"},
    {L"RxGamer", L"RXGamer"},
    {L"ZRApplet", L"ZRApplet"},
    {L"HybridCloudRuntime", L"VexLaunch"},
}};

// Indexed by TempDir; the empty first entry names the private temp folder itself, because Join
// skips empty parts. For example, index 2 gives <temp>/install-resources.
constexpr std::array<const wchar_t*, 6> kTempSubfolders = {
    L"", L"resources\\tips", L"install-resources", L"mode-maps", L"cache", L"boot-animation",
};

// Both the fallback when no Version value exists and the value IsInstalled reads as not installed.
constexpr wchar_t kDefaultVersion[] = L"1.0.0.0";
constexpr wchar_t kInstallInProgress[] = L"InstallInProgress";

std::filesystem::path Native(std::wstring_view wide) { return platform::PathFromWide(wide); }
std::wstring Wide(const std::filesystem::path& path) { return platform::WideFromPath(path); }

// Joins a native folder with Windows-style components ("resources\tips").
std::wstring Join(std::wstring_view folder, std::wstring_view components) {
  // Trace for "resources\tips": start 0 finds the backslash at 9 and gives "resources", then start
  // 10 finds none and gives "tips". Empty parts from "", a doubled backslash or a trailing
  // backslash are skipped, and start <= size lets the final part be read.
  std::filesystem::path path = Native(folder);
  size_t start = 0;
  while (start <= components.size()) {
    const size_t end = components.find(L'\\', start);
    const std::wstring_view part =
        components.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos
                                                                 : end - start);
    if (!part.empty()) path /= Native(part);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return Wide(path);
}

// Created when missing; failures are ignored and the path is returned all the same.
std::wstring Ensured(std::wstring path) {
  // An empty path is not created; EnsureDirectory's result is ignored.
  if (!path.empty()) utils::EnsureDirectory(path);
  return path;
}

std::wstring DriveCFolder(std::wstring_view components) {
  // Without a C drive the base is "/", so DefaultDataPath becomes "/MirolanData".
  const auto c = platform::DriveFolder(L'C');
  return Join(c ? Wide(*c) : std::wstring(L"/"), components);
}

std::wstring DefaultDataPath() { return DriveCFolder(L"MirolanData"); }

// A version read from the registry names one folder level: nothing that could climb out of
// the component folder or name another place.
bool IsPlainFolderName(std::wstring_view name) {
  // "5.3.1.1203" passes; "..", "a\b", "C:" and a name with an embedded NUL fail.
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:", 0) == std::wstring_view::npos &&
         name.find(L'\0') == std::wstring_view::npos;
}

bool FileExists(const std::wstring& folder, std::wstring_view name) {
  std::error_code ec;
  // The error_code overload makes an unreadable path count as missing instead of throwing.
  return std::filesystem::exists(Native(folder) / Native(name), ec);
}

}  // namespace

ProductEnv& ProductEnv::Instance() {
  // A function-local static, so it is built once on first use; Instance does not call Init.
  static ProductEnv env;
  return env;
}

// Each call re-derives every key and folder from the new name; box_key_ does not depend on the
// name.
void ProductEnv::Init(std::wstring_view product_name) {
  product_name_ = std::wstring(product_name);
  box_key_ = fmt::format(L"{}\\{}", L"SOFTWARE", L"MirolanBox");
  const std::wstring company = fmt::format(L"{}\\{}", L"Zorvane", product_name_);
  product_key_ = fmt::format(L"{}\\{}", L"SOFTWARE", company);

  // When the AppData folder is unavailable, a folder under Program Files on drive C stands in.
  const std::optional<std::wstring> appdata = utils::GetFolderPath(platform::CSIDL_APPDATA);
  program_files_product_folder_ = Join(ProgramFilesFolder(), company);
  appdata_product_folder_ =
      Join(appdata ? *appdata : DriveCFolder(L"Program Files\\Appdata"), company);
}

// Looked up on every call; the result is not cached.
std::wstring ProductEnv::ProgramFilesFolder() const {
  const std::optional<std::wstring> folder = utils::GetFolderPath(platform::CSIDL_PROGRAM_FILES);
  return folder ? *folder : DriveCFolder(L"Program Files");
}

// kOther maps to the product key and kEngine to the engine's own key; every other type maps to a
// subkey, for example kImage gives product_key_ + "\Image".
std::wstring ProductEnv::RegistryKey(int type) const {
  if (!IsValidComponentType(type)) return {};
  if (type == static_cast<int>(ComponentType::kOther)) return product_key_;
  if (type == static_cast<int>(ComponentType::kEngine)) return box_key_;
  return product_key_ + L"\\" + kComponentNames[type].key;
}

std::wstring ProductEnv::EnvKey() const { return product_key_ + L"\\Env"; }

std::wstring ProductEnv::StoreSettingsKey() const {
  return product_key_ + L"\\Settings\\MirolanStore";
}

std::wstring ProductEnv::InstallPath() const {
  return Ensured(utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"InstallPath",
                                      program_files_product_folder_));
}

// Reads the same value as DataAppDir, but this getter creates the data folder itself.
std::wstring ProductEnv::DataPath() const {
  return Ensured(
      utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"MirolanData", DefaultDataPath()));
}

std::wstring ProductEnv::ComponentFolder(int type) const {
  if (!IsValidComponentType(type)) return {};
  // Only the engine's folder sits directly under Program Files; every other component folder sits
  // under InstallPath, and kOther gets its "Data" folder there.
  if (type == static_cast<int>(ComponentType::kEngine)) {
    return Ensured(Join(ProgramFilesFolder(), kComponentNames[type].folder));
  }
  return Ensured(Join(InstallPath(), kComponentNames[type].folder));
}

std::wstring ProductEnv::ComponentInstallDir(int type) const {
  if (!IsValidComponentType(type)) return {};
  switch (static_cast<ComponentType>(type)) {
    case ComponentType::kStore:
    case ComponentType::kQlvnRuntime:
    case ComponentType::kZRApplet: {
      const std::wstring version = ComponentVersion(type);
      // A version that could name another place makes the directory empty rather than a path.
      if (!IsPlainFolderName(version)) return {};
      return Ensured(Wide(Native(ComponentFolder(type)) / Native(version)));
    }
    case ComponentType::kEngine:
    case ComponentType::kImage:
    case ComponentType::kRxGamer:
    case ComponentType::kHybridCloud:
      return ComponentFolder(type);
    default:
      return {};
  }
}

std::wstring ProductEnv::DbDir() const {
  const std::wstring dir = Join(appdata_product_folder_, L"db");
  // Shared with the user's own programs, so not private; but a link planted at one of its
  // folders is never followed to make it (the databases refuse such a folder).
  const auto [base, below] = platform::SplitAtMachineRoot(Native(dir));
  // Its result is not checked; the path is returned either way.
  platform::MakeFolderChainNoFollow(base, below, 0777);
  return dir;
}

std::wstring ProductEnv::DataAppDir() const {
  // Only the app folder below the data path is created, not the data path on its own.
  const std::wstring data =
      utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"MirolanData", DefaultDataPath());
  return Ensured(Join(data, L"app"));
}

std::wstring ProductEnv::TempRoot() const {
  const auto folder = InstallerTempFolder();
  // The parent of the installer's private temp folder; empty when there is none, and never
  // created.
  return folder ? Wide(folder->path.parent_path()) : std::wstring();
}

std::wstring ProductEnv::TempDir(int index) const {
  // Valid indexes are 0 to 5, one for each entry of kTempSubfolders.
  if (index < 0 || index >= static_cast<int>(kTempSubfolders.size())) return {};
  const auto folder = InstallerTempFolder();
  if (!folder) return {};
  // Below the private folder nobody else can plant anything.
  return Ensured(Join(Wide(folder->path), kTempSubfolders[index]));
}

std::wstring ProductEnv::Version() const {
  return utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"Version", kDefaultVersion);
}

std::wstring ProductEnv::ComponentVersion(int type) const {
  if (!IsValidComponentType(type)) return kDefaultVersion;
  return utils::ReadRegString(HKEY_LOCAL_MACHINE, RegistryKey(type), L"Version", kDefaultVersion);
}

int ProductEnv::ChannelId() const {
  // 2000 when the value is missing.
  return env::ReadRegNumber(HKEY_LOCAL_MACHINE, product_key_, L"ChannelId", 2000);
}

bool ProductEnv::SetChannelId(uint32_t id) const {
  // The first stored non-zero id wins: with 1000023 stored, SetChannelId(5) returns true and
  // writes nothing. A stored 0 or a missing value reads as 0 and is overwritten.
  if (env::ReadRegNumber(HKEY_LOCAL_MACHINE, product_key_, L"ChannelId", 0) != 0) return true;
  return utils::WriteRegQword(HKEY_LOCAL_MACHINE, product_key_, L"ChannelId", uint64_t{id});
}

bool ProductEnv::SetInstallInProgress() const {
  return utils::WriteRegQword(HKEY_LOCAL_MACHINE, product_key_, kInstallInProgress, 1);
}

bool ProductEnv::ClearInstallInProgress() const {
  return utils::DeleteRegValue(HKEY_LOCAL_MACHINE, product_key_, kInstallInProgress);
}

bool ProductEnv::IsInstallInProgress() const {
  // Only the value's presence counts, whatever number it holds.
  return env::ReadRegQword(HKEY_LOCAL_MACHINE, product_key_, kInstallInProgress).has_value();
}

bool ProductEnv::IsInstalled() const {
  // Installed means all of these hold: no install marker, a Store version other than the default,
  // a usable install directory, and both executables present in it.
  if (IsInstallInProgress()) return false;
  if (ComponentVersion(static_cast<int>(ComponentType::kStore)) == kDefaultVersion) return false;
  const std::wstring dir = ComponentInstallDir(static_cast<int>(ComponentType::kStore));
  if (dir.empty()) return false;
  return FileExists(dir, L"MirolanStore.exe") && FileExists(dir, L"Mirolan.exe");
}

bool ProductEnv::IsApiDebugMode() const {
  // The per-user hive is checked first; a 1 in either hive turns the mode on.
  if (env::ReadRegQword(HKEY_CURRENT_USER, product_key_, L"api_debug_mode") == uint64_t{1})
    return true;
  return env::ReadRegQword(HKEY_LOCAL_MACHINE, product_key_, L"api_debug_mode") == uint64_t{1};
}

std::string ProductEnv::ExperimentId() const {
  return utils::WideToUtf8(
      utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"ExperimentId", L""));
}

bool ProductEnv::SetL36(std::string_view id) const {
  // Writes the machine-wide hive first and stops there if that fails; if only the per-user write
  // fails, the machine-wide value stays written and the result is false.
  const std::wstring wide = utils::Utf8ToWide(id);
  if (!utils::WriteRegString(HKEY_LOCAL_MACHINE, product_key_, L"L36", wide)) return false;
  return utils::WriteRegString(HKEY_CURRENT_USER, product_key_, L"L36", wide);
}

std::string ProductEnv::L36() const {
  // The mutex guards the mutable cache. Once it holds a non-empty value, that value is returned
  // without reading the registry again, also after SetL36; while it is empty, every call reads
  // both hives, machine-wide first.
  std::lock_guard<std::mutex> lock(l36_mutex_);
  if (l36_cache_.empty()) {
    l36_cache_ =
        utils::WideToUtf8(utils::ReadRegString(HKEY_LOCAL_MACHINE, product_key_, L"L36", L""));
  }
  if (l36_cache_.empty()) {
    l36_cache_ =
        utils::WideToUtf8(utils::ReadRegString(HKEY_CURRENT_USER, product_key_, L"L36", L""));
  }
  return l36_cache_;
}

int ProductEnv::ClientType() const {
  // A per-user value wins unless it is -1, which also stands for missing; with neither hive set
  // the result is -1.
  const int user = env::ReadRegNumber(HKEY_CURRENT_USER, product_key_, L"ClientType", -1);
  if (user != -1) return user;
  return env::ReadRegNumber(HKEY_LOCAL_MACHINE, product_key_, L"ClientType", -1);
}

bool ProductEnv::SetClientType(int type) const {
  // A negative type is sign-extended, so -1 is stored as 0xFFFFFFFFFFFFFFFF.
  const auto value = static_cast<uint64_t>(static_cast<int64_t>(type));
  if (!utils::WriteRegQword(HKEY_LOCAL_MACHINE, product_key_, L"ClientType", value)) return false;
  return utils::WriteRegQword(HKEY_CURRENT_USER, product_key_, L"ClientType", value);
}
