// Where the diagnosis package takes its files from, in the package's order, and how one file
// reaches the flat staging folder. Internal to the diagnosis package (diagnosis.h).
//
// Sources, each with the prefix its files get in the staging folder:
//   "[setup-<name>]"   <data>\Component: every folder <name> at any depth: its "logs" folder
//   "[mirolan-<v>]"    every version folder <v> (IsVersionName) directly in the store's
//                      component folder: its "logs" folder
//   "[kvex]"           the engine's install folder \ "logs"
//   "[image]"          the image's install folder \ "logs"
//   "[aow]"            <data>\app \ "logs"
//   "[temp-uninstall]", "[temp-launcher]", "[temp-install]", "[temp-dxdiag]"
//                      "uninstall.log", "launcher.log", "mirolan_install.log",
//                      "MirolanStore_dxdiag.log" in the product's temporary folder
//   "[render]"         <system temp>\AndroidEmulator
//   "[qlvn]"           <data>\qlvn_data\log
//   "[cloud_sdk]"      <system temp>\pmox_cgsdk
// A folder source gives its log files at any depth; a file source gives itself when it passes
// the same test. A folder source, or a file source, that is a link is skipped whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace diagnosis {

struct LogSource {
  std::string prefix;
  std::filesystem::path path;
  bool single_file = false;
};

// The sources of the product environment (ProductEnv, which creates the folders it names),
// in the package's order; the folder walks for the first two rows happen here.
std::vector<LogSource> ProductLogSources();

// A log file: the name ends with ".log" or ".xlog" or begins with "logcatd" or "tombstone",
// exact letter case.
bool IsLogFileName(std::string_view name);

// Copies `file` into `staging` as `name`: only a regular file (not a link) smaller than
// kMaxDiagnosisFileBytes, as much as it held when opened; nothing when `name` is there already
// (the first one stays). A failed copy leaves nothing behind. True when copied.
bool StageFile(const std::filesystem::path& file, const std::filesystem::path& staging,
               const std::string& name);

// Stages the log files of `source` under its prefix. Folders are walked depth first with the
// entries of each folder in name order; links are neither entered nor copied; a folder or an
// entry that cannot be read is skipped and the walk goes on.
void StageSource(const LogSource& source, const std::filesystem::path& staging);

}  // namespace diagnosis
