// The steps of InstallImpl that need no network: archive library, extraction, key files,
// setup program, file wait.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "common/log/logger.h"
#include "common/utils/command_line.h"
#include "common/utils/resource_file.h"
#include "common/utils/system.h"
#include "common/utils/text.h"
#include "platform/archive/archive.h"
#include "platform/base/wide.h"
#include "platform/base/win32_error.h"
#include "platform/resources/resources.h"
#include "src/impl/install_impl.h"

namespace mirolan {

namespace fs = std::filesystem;

namespace {

constexpr int kLibraryResourceId = 103;
constexpr const wchar_t* kLibraryResourceType = L"CUSTOM";
constexpr int kUnzipAttempts = 3;
constexpr int kWaitRounds = 5;
constexpr std::chrono::seconds kWaitRound{1};
// What one component may unpack to, in MiB, unless MIROLAN_MAX_EXTRACT_MIB says otherwise: far
// above any real component, far below what a small archive of zeros can claim.
constexpr uint64_t kDefaultExtractCeilingMib = 64 * 1024;

// The extraction ceiling in bytes; a setting that is not a plain positive number is ignored.
uint64_t ExtractCeiling() {
  const char* text = std::getenv("MIROLAN_MAX_EXTRACT_MIB");
  if (text == nullptr) return kDefaultExtractCeilingMib << 20;
  const std::string_view digits(text);
  uint64_t mib = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mib);
  if (error != std::errc() || end != digits.data() + digits.size() || mib == 0 ||
      mib > UINT64_MAX >> 20) {
    mib = kDefaultExtractCeilingMib;
  }
  return mib << 20;
}

// The bare file name of a path written with either separator.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Anything at the path, file or folder; a dangling link or an unreadable state is missing.
bool Landed(const std::wstring& path) {
  std::error_code ec;
  return fs::exists(platform::PathFromWide(path), ec) && !ec;
}

// The first path of `paths` that is missing, or nullptr when all exist.
const std::wstring* FirstMissing(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    if (!Landed(path)) return &path;
  }
  return nullptr;
}

}  // namespace

bool InstallImpl::ReleaseLib() {
  const uint32_t error =
      utils::ExtractResourceToFile(platform::GetModuleHandleW(nullptr), kLibraryResourceId,
                                   lib_path_, kLibraryResourceType);
  if (error != 0) {
    const std::string file_name = utils::WideToUtf8(FileNamePart(lib_path_));
    run_.EditErrorRecord([&](ErrorRecord& record) {
      record.error_code = 8;
      record.detail_codes[0] = static_cast<int>(error);
      record.error_messages[0] = file_name;
    });
    return false;
  }
  // A program without the resource writes nothing: the wait then reports the missing file.
  return WaitForFileLanded({lib_path_});
}

bool InstallImpl::UnzipComponent(const Component& component, const std::wstring& folder) {
  if (!IsPlainComponentName(component.name)) {
    run_.EditErrorRecord([](ErrorRecord& record) {
      record.error_code = 5;
      record.detail_codes[0] = static_cast<int>(platform::ERROR_INVALID_NAME);
    });
    Logger::Instance().Log("extract file fail, error code: {}, error message: {}",
                           platform::ERROR_INVALID_NAME, "component name is not a plain file name");
    return false;
  }
  const fs::path archive =
      platform::PathFromWide(config_.component_dir_) / (component.name + ".7z");
  const fs::path out_dir = platform::PathFromWide(folder);
  const uint64_t ceiling = ExtractCeiling();
  for (int attempt = 0; attempt < kUnzipAttempts; ++attempt) {
    // Leftovers of an earlier run or attempt never mix with the new content; links inside are
    // removed, not followed. Errors are ignored: the extraction reports what matters.
    std::error_code ignored;
    fs::remove_all(out_dir, ignored);
    try {
      const platform::archive::Bit7zLibrary library(platform::PathFromWide(lib_path_));
      platform::archive::BitFileExtractor(library).Extract(archive, out_dir, ceiling);
      return true;
    } catch (const platform::archive::BitException& e) {
      run_.EditErrorRecord([&](ErrorRecord& record) {
        record.error_code = 5;
        record.detail_codes[0] = e.code();
      });
      Logger::Instance().Log("extract file fail, error code: {}, error message: {}", e.code(),
                             e.what());
      // A failed attempt's partial output must not hold the disk until the next attempt, nor
      // after the last one.
      fs::remove_all(out_dir, ignored);
    }
  }
  return false;
}

bool InstallImpl::CheckMainComponentFiles(const Component& component,
                                          const std::wstring& folder) {
  if (component.type != ComponentType::kStore) return true;
  const fs::path base = platform::PathFromWide(folder);
  return WaitForFileLanded({platform::WideFromPath(base / "MirolanLauncher.exe"),
                            platform::WideFromPath(base / "Uninstall.exe"),
                            platform::WideFromPath(base / "resources/icon/apk.ico")});
}

bool InstallImpl::ExecuteSetup(const std::wstring& folder) {
  const std::wstring program =
      platform::WideFromPath(platform::PathFromWide(folder) / "Setup.exe");
  std::map<std::string, std::string> switches;
  if (config_.create_desktop_link_.load() == 0) switches["no-create-desktop-link"] = "";
  if (!config_.create_start_menu_link_.load()) switches["no-create-start-menu-link"] = "";
  // A setup program, or what it started, left running after the installer was stopped would go
  // on changing the machine while the next run installs the same component; and what it leaves
  // running must not hold the installer's output open.
  std::string failure;
  const uint32_t result = utils::ShellExecuteAndWait(
      program, utils::BuildCommandLine(switches), true, L"", /*part_of_caller=*/true, &failure);
  if (result != 0) {
    run_.EditErrorRecord([&](ErrorRecord& record) {
      record.error_code = 3;
      record.detail_codes[0] = static_cast<int>(result);
    });
    Logger::Instance().Log("execute setup fail");
    if (!failure.empty()) {
      Logger::Instance().Log("setup program {} could not start, error {}: {}",
                             utils::WideToAnsi(program), result, failure);
    } else {
      Logger::Instance().Log(
          "setup program {} returned {}: its exit status, or the error that kept it from "
          "starting (2 not found, 5 access denied, 193 not a program)",
          utils::WideToAnsi(program), result);
    }
    return false;
  }
  return true;
}

bool InstallImpl::WaitForFileLanded(const std::vector<std::wstring>& paths) {
  const std::wstring* missing = FirstMissing(paths);
  for (int round = 0; missing != nullptr && round < kWaitRounds; ++round) {
    sleep_(kWaitRound);
    missing = FirstMissing(paths);
  }
  if (missing == nullptr) return true;
  const std::string file_name = utils::WideToUtf8(FileNamePart(*missing));
  run_.EditErrorRecord([&](ErrorRecord& record) {
    record.error_code = 9;
    record.error_messages[0] = file_name;
  });
  Logger::Instance().Log("file not found, {}", utils::WideToAnsi(*missing));
  return false;
}

}  // namespace mirolan
