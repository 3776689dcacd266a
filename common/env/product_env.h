// Where the product lives: its registry keys, its folders, and the small facts it keeps in the
// registry (versions, channel id, client type, experiment id, device id, debug switch).
//
// Registry key paths are Windows key paths ("SOFTWARE\Zorvane\Mirolan"). Folders are native
// paths held as wide text (see platform/base/wide.h); a Windows folder of the product such as
// "C:\MirolanData" is the drive's folder joined with the same components. Every folder that a
// getter hands out is created when missing (failures ignored: the path is returned anyway),
// so merely asking for a folder creates it.
//
// Registry numbers are REG_QWORD only (common/env/registry_number.h); texts are REG_SZ read with
// utils::ReadRegString's rules. Nothing here reports an error: missing values give the
// defaults below, and the setters return whether the registry write worked.
//
// Component types are numbers 0..7 (component_type.h); an out-of-range number gets an empty
// key or folder and the default version, never a table lookup.
//
// Threads: Init runs once on the main thread before other threads start; everything else may be
// called from any thread (the device-id cache has its own lock).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/env/component_type.h"

class ProductEnv {
 public:
  // The process-wide instance.
  static ProductEnv& Instance();

  ProductEnv() = default;
  ProductEnv(const ProductEnv&) = delete;
  ProductEnv& operator=(const ProductEnv&) = delete;

  // Derives the keys and folders from the product name ("Mirolan").
  void Init(std::wstring_view product_name);

  const std::wstring& product_name() const { return product_name_; }

  // Type 0: the product key; type 2: the engine's own key "SOFTWARE\MirolanBox"; others: the
  // product key + "\" + the type's key name. Empty for an invalid type.
  std::wstring RegistryKey(int type) const;
  // Product key + "\Env".
  std::wstring EnvKey() const;
  // Product key + "\Settings\MirolanStore".
  std::wstring StoreSettingsKey() const;

  // HKLM "InstallPath", default the Program Files product folder. Created when missing.
  std::wstring InstallPath() const;
  // HKLM "MirolanData", default C:'s folder + "MirolanData". Created when missing.
  std::wstring DataPath() const;
  // Type 2: the program-files folder + "MirolanBox"; others: InstallPath() + the type's folder
  // name. Empty for an invalid type. Created when missing.
  std::wstring ComponentFolder(int type) const;
  // Types 1, 4, 6: ComponentFolder(type) + ComponentVersion(type); types 2, 3, 5, 7:
  // ComponentFolder(type); others empty. A stored version that is not one plain folder name
  // ("..", "a\b", "/x") gives empty too, so registry data never steers the folder elsewhere.
  // Created when missing.
  std::wstring ComponentInstallDir(int type) const;
  // The roaming application-data product folder + "db". Created when missing, without following
  // a link planted at it or at a folder above it below the machine root.
  std::wstring DbDir() const;
  // HKLM "MirolanData" (same default as DataPath) + "app". Created when missing.
  std::wstring DataAppDir() const;
  // The system temporary folder + "Zorvane", or the private sibling used in its place
  // (temp_folder.h). Created when missing; empty when no private folder could be made.
  std::wstring TempRoot() const;
  // TempRoot() + "Mirolan" + the subfolder of the index: 0 none, 1 "resources\tips",
  // 2 "install-resources", 3 "mode-maps", 4 "cache", 5 "boot-animation". Empty for another
  // index or when no private folder could be made. Created when missing.
  std::wstring TempDir(int index) const;

  // HKLM product key "Version", default "1.0.0.0".
  std::wstring Version() const;
  // HKLM RegistryKey(type) "Version", default "1.0.0.0" (also for an invalid type).
  std::wstring ComponentVersion(int type) const;

  // HKLM "ChannelId", 2000 when missing or not a REG_QWORD.
  int ChannelId() const;
  // Writes "ChannelId" (REG_QWORD) unless a non-zero REG_QWORD is stored already, in which
  // case it returns true and writes nothing: the first channel ever stored stays.
  bool SetChannelId(uint32_t id) const;

  // False while an install is marked in progress or the store application's version is
  // "1.0.0.0"; else true only when both "MirolanStore.exe" and "Mirolan.exe" exist in
  // ComponentInstallDir(1).
  bool IsInstalled() const;

  // The in-progress mark: HKLM product key "InstallInProgress" (REG_QWORD 1), written before
  // an install changes the machine and deleted after its last registry step. A run that dies
  // or fails half-way leaves it behind (or its whole key deleted), so a half-installed product
  // never counts as installed. Set and clear return whether the registry took the change.
  bool SetInstallInProgress() const;
  bool ClearInstallInProgress() const;
  // Any REG_QWORD "InstallInProgress" stands as the mark, whatever its number.
  bool IsInstallInProgress() const;

  // HKCU "api_debug_mode" REG_QWORD equal to 1, else HKLM the same.
  bool IsApiDebugMode() const;

  // UTF-8 text of HKLM "ExperimentId", empty when missing.
  std::string ExperimentId() const;

  // Writes "L36" (REG_SZ) under HKLM, then, only when that worked, under HKCU; returns the
  // last write's result.
  bool SetL36(std::string_view id) const;
  // The device id: HKLM "L36", else HKCU "L36", as UTF-8; cached once not empty.
  std::string L36() const;

  // HKCU "ClientType" (REG_QWORD), else HKLM, else -1.
  int ClientType() const;
  // Writes "ClientType" (REG_QWORD, sign-extended) under HKLM, then, only when that worked,
  // under HKCU; returns the last write's result.
  bool SetClientType(int type) const;

 private:
  std::wstring ProgramFilesFolder() const;

  std::wstring product_key_;
  std::wstring product_name_;
  std::wstring box_key_;
  std::wstring program_files_product_folder_;
  std::wstring appdata_product_folder_;

  mutable std::mutex l36_mutex_;
  mutable std::string l36_cache_;  // guarded by l36_mutex_
};

// The store switch "PreDownloadSwitch": HKCU StoreSettingsKey() REG_QWORD, else the built-in
// default 1.
int GetStoreSwitch();
