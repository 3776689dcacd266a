// Component packages and a back end that offers them, for tests that run the install engine
// (in-process or the whole installer): 7z archives packed with 7zz from files the test names,
// and mirolan-backend started over a files folder holding them.
//
// The setup program in the packages is a shell script that appends one line per run to
// $MIROLAN_ROOT/setup-runs.txt ("<component> <arguments...>") and exits with `exit_code`.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/backend_process/backend_process.h"

namespace test_support {

struct PackedFile {
  std::string path;  // relative, forward slashes
  std::string content;
  mode_t mode = 0644;
};

// A Setup.exe as described above.
PackedFile SetupProgram(const std::string& component, int exit_code = 0);

// What the store application's package holds: its setup program, launcher, uninstaller and
// icon (the files the engine waits for).
std::vector<PackedFile> StorePackage(int setup_exit_code = 0);
// A file of `bytes` random bytes (from `seed`), which packing cannot shrink: served at a slow
// rate, it keeps a package's download going (2 MiB at 64 KiB/s: about half a minute).
PackedFile IncompressibleFile(const std::string& path, size_t bytes, unsigned seed);
// Any other component: only its setup program.
std::vector<PackedFile> PlainPackage(const std::string& component, int setup_exit_code = 0);

// Writes `files` under a fresh folder beside `archive` and packs them with 7zz (-mx1) into
// `archive` (replaced). False when 7zz failed.
bool PackArchive(const std::filesystem::path& archive, const std::vector<PackedFile>& files);

// One entry of the back end's "components" list for files/<name>.7z.
nlohmann::json ComponentEntry(const std::string& name, int type, const std::string& version);

// The component-info reply the back end would build by default for `entries`, written out,
// so a test can change one member: {"code":0,"data":{"version":..,"exp_id":..,"components":[..]}}
// with templates for size, MD5 and URL.
nlohmann::json CompInfoReply(const std::vector<nlohmann::json>& entries,
                             const std::string& version, const std::string& exp_id);

// The back end's description offering files/MirolanStore.7z (type 1, "3.0.0.1") and
// files/MirolanEngine.7z (type 2, "7.0.0.0"); `info_reply`, when not null, is the body of its
// component-info reply instead of the default one.
nlohmann::json StoreAndEngineDescription(const nlohmann::json& info_reply = nullptr);

// Packs `store` as files/MirolanStore.7z and a plain engine package as files/MirolanEngine.7z
// under `backend_root`; the back end's description for them, with its component-info reply
// written out (see CompInfoReply), or nullopt when packing failed.
std::optional<nlohmann::json> PackStoreAndEngine(const std::filesystem::path& backend_root,
                                                 const std::vector<PackedFile>& store);

// The lines of $MIROLAN_ROOT/setup-runs.txt under `machine_root`.
std::vector<std::string> SetupRuns(const std::filesystem::path& machine_root);

}  // namespace test_support
