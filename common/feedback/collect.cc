// CollectDiagnosis: staging folder, sources, extra files, the 7z archive.
#include <algorithm>
#include <system_error>

#include "common/env/product_env.h"
#include "common/feedback/diagnosis.h"
#include "common/feedback/diagnosis_log.h"
#include "common/feedback/log_sources.h"
#include "platform/archive/archive.h"
#include "platform/base/private_folder.h"
#include "platform/base/wide.h"

namespace {

namespace fs = std::filesystem;

constexpr char kStagingName[] = "MirolanDiagnosis";
constexpr char kLibraryName[] = "7za.dll";

// The store's own copy of the archive library, else the one the installer wrote out.
fs::path ArchiveLibraryPath() {
  const ProductEnv& env = ProductEnv::Instance();
  const std::wstring store = env.ComponentInstallDir(1);
  if (!store.empty()) {
    const fs::path path = platform::PathFromWide(store) / kLibraryName;
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  const std::wstring resources = env.TempDir(2);
  return resources.empty() ? fs::path() : platform::PathFromWide(resources) / kLibraryName;
}

// The regular files directly inside the staging folder, in name order.
std::vector<fs::path> StagedFiles(const fs::path& staging) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Compress(const std::vector<fs::path>& files, const fs::path& archive) {
  const fs::path library_path = ArchiveLibraryPath();
  if (library_path.empty()) return;
  try {
    platform::archive::Bit7zLibrary library(library_path);
    platform::archive::BitFileCompressor(library).Compress(files, archive);
  } catch (const std::exception&) {
    // No archive: the upload finds nothing, the clipboard still names the key.
  }
}

}  // namespace

void CollectDiagnosis(const std::wstring& archive, const std::vector<std::wstring>& extra_files) {
  if (archive.empty()) return;
  const fs::path archive_path = platform::PathFromWide(archive);
  const fs::path staging = archive_path.parent_path() / kStagingName;
  std::error_code ec;
  fs::remove_all(archive_path, ec);
  fs::remove_all(staging, ec);  // a link there goes as a link; its target is never touched
  fs::create_directories(archive_path.parent_path(), ec);
  if (platform::MakePrivateFolder(staging, 0700) != platform::FolderRefusal::kNone) return;

  diagnosis::WriteDiagnosisLog(staging / "diagnosis.log", diagnosis::MachineDiagnosisFacts());
  for (const auto& source : diagnosis::ProductLogSources()) diagnosis::StageSource(source, staging);
  for (const auto& extra : extra_files) {
    const fs::path file = platform::PathFromWide(extra);
    diagnosis::StageFile(file, staging, file.filename().string());
  }

  Compress(StagedFiles(staging), archive_path);
  fs::remove_all(staging, ec);
}
