// The engine's download step: reuse by MD5, the segmented downloader with the fallback
// transport, the MD5 check and the throttled progress.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/http/transfer_limits.h"
#include "common/http/winhttp_helpers.h"
#include "common/log/logger.h"
#include "common/utils/file_md5.h"
#include "common/utils/text.h"
#include "platform/base/ascii.h"
#include "platform/base/private_folder.h"
#include "platform/base/win32_error.h"
#include "platform/base/wide.h"
#include "platform/machine/full_disk.h"
#include "src/impl/download_digest.h"
#include "src/impl/install.h"
#include "src/impl/install_notify.h"
#include "src/impl/install_state_update.h"
#include "src/impl/progress_throttle.h"
#include "surge/surge.h"

namespace mirolan {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxThreads = 100;

// Letter case aside; "null" (an unreadable file) never equals a digest.
bool SameMd5(const std::string& a, const std::string& b) { return platform::EqualsNoCase(a, b); }

// Bytes as the state table writes them; a percent that is not a number counts as nothing.
uint64_t WholeBytes(double bytes) {
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(bytes);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A file, a link or an empty folder; what cannot be removed stays (failures are ignored).
void RemoveEntry(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The data folder and its component folder sit at a drive's top, where other users may make
// folders: a link or another user's folder there would receive the packages and the extracted
// files, and the clean-up at the end. Such a folder is not used; the download fails instead.
bool MakeDataFoldersPrivate(const std::wstring& data_dir, const std::wstring& component_dir,
                            RunState& run) {
  for (const std::wstring& folder : {data_dir, component_dir}) {
    const platform::FolderRefusal refusal =
        platform::MakePrivateFolder(platform::PathFromWide(folder), 0755);
    if (refusal == platform::FolderRefusal::kNone) continue;
    run.EditErrorRecord([](ErrorRecord& record) {
      record.error_code = 2;
      record.detail_codes[0] = static_cast<int>(platform::ERROR_ACCESS_DENIED);
    });
    Logger::Instance().Log("data folder not used ({}): {}", platform::FolderRefusalText(refusal),
                           utils::WideToAnsi(folder));
    return false;
  }
  return true;
}

// The hardware thread count for the downloader, within 1..100; nothing beyond that.
std::optional<int32_t> ThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n > kMaxThreads) return std::nullopt;
  return static_cast<int32_t>(n < 1 ? 1 : n);
}

}  // namespace

bool Install::Download() {
  if (!MakeDataFoldersPrivate(config_.data_dir_, config_.component_dir_, run_)) return false;
  std::shared_ptr<surge::Surge> downloader = Downloader();
  if (!downloader) {
    downloader = std::make_shared<surge::Surge>();
    downloader->setVerboseOutput(LogRawLine);
    std::lock_guard lock(downloader_mutex_);
    downloader_ = downloader;
  }
  if (downloader->runInfo().state == surge::RunState::STOPPED) {
    surge::Options options = downloader->options();
    if (const std::optional<int32_t> threads = ThreadCount()) options.thread_num = *threads;
    // The same stall bounds as every other transfer, so that a stalled server makes the
    // downloader give up and the fallback transport get its turn.
    const http::TransferLimits limits = http::GetTransferLimits();
    options.min_speed = limits.low_speed_bytes;
    options.min_speed_duration = limits.low_speed_seconds;
    options.fetch_file_info_timeout = limits.file_info_timeout_seconds * 1000;
    downloader->setOptions(options);
  }

  for (const Component& component : components_) {
    Logger::Instance().Log("start download {}", component.name);
    run_.set_current_component(component.name);
    const fs::path package =
        platform::PathFromWide(config_.component_dir_) / (component.name + ".7z");
    const std::wstring package_text = platform::WideFromPath(package);
    if (Exists(package)) {
      const std::string md5 = utils::FileMd5(package_text);
      if (SameMd5(md5, component.md5)) {
        Logger::Instance().Log("already download md5 {}", md5);
        OnProgress(100, component.size, component.type);
        done_size_ += component.size;
        continue;
      }
      RemoveEntry(package);
    }
    if (!DoDownload(package, component)) return false;
    // Taken while the package arrived, when the downloader brought it; else read now.
    const std::string md5 =
        package_md5_ ? *std::exchange(package_md5_, std::nullopt) : utils::FileMd5(package_text);
    if (!SameMd5(md5, component.md5)) {
      Logger::Instance().Log("compare md5 fail, local md5 {}, expect md5 {}", md5, component.md5);
      const bool present = Exists(package);
      run_.EditErrorRecord([&](ErrorRecord& record) {
        record.error_code = 7;
        record.detail_codes[0] = present ? 1 : 0;
        record.error_messages[0] = component.url;
        record.error_messages[1] = md5;
      });
      return false;
    }
    done_size_ += component.size;
    Logger::Instance().Log("download success {}", component.name);
  }
  run_.set_current_component("");
  return true;
}

bool Install::DoDownload(const fs::path& path, const Component& component) {
  package_md5_.reset();
  const std::shared_ptr<surge::Surge> downloader = Downloader();
  // The run's callbacks end before the run does, and the downloader outlives its runs.
  surge::Surge* const run_owner = downloader.get();
  const uint64_t size = component.size;
  const ComponentType type = component.type;
  auto progress = [this, run_owner, size, type](int64_t total, int64_t downloaded) {
    // Paused or stopping: nothing; an unknown or empty total gives no percent.
    if (run_owner->runInfo().state != surge::RunState::DOWNLOADING || total <= 0) return;
    OnProgress(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total), size, type);
  };
  // Never more than the component-info reply announced.
  surge::Options options = downloader->options();
  options.max_file_size = static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX));
  downloader->setOptions(options);
  const std::shared_future<surge::Result> run =
      downloader->start(component.url, path.string(), [](surge::Result) {}, progress,
                        [](int64_t) {});
  // The MD5 is taken from what the run has written for good while the rest arrives, so that
  // little of the package is left to read once the run ends.
  DownloadDigest digest(downloader, path);
  // A cancel that came before this download started (while the component list was asked for,
  // or between two packages) found nothing to stop: it stops this one as if it had run.
  if (run_.cancelled_.load()) downloader->stop();
  const surge::Result result = run.get();
  if (result == surge::SUCCESSED) package_md5_ = digest.Finish();

  if (result != surge::SUCCESSED && result != surge::CANCELED) {
    run_.EditErrorRecord([&](ErrorRecord& record) {
      record.error_code = 2;
      record.detail_codes[0] = result;
    });
    Logger::Instance().Log("curl download error, surge code: {}", static_cast<int>(result));
    RemoveEntry(path);
    const http::HttpResult answer = http::WinHttpDownload(
        component.url, platform::WideFromPath(path),
        [this, size, type](double percent) { OnProgress(percent, size, type); }, std::nullopt,
        size);
    if (answer.http_code >= 400 || answer.error_code != 0) {
      run_.EditErrorRecord([&](ErrorRecord& record) {
        record.detail_codes[1] = answer.error_code;
        record.detail_codes[2] = answer.http_code;
      });
      // The fallback transport reports 404 when no status line came at all (a refused or broken
      // connection, a time-out); the error code then names the cause.
      Logger::Instance().Log("winhttp download error, httpcode {}, errorcode {}",
                             answer.http_code, answer.error_code);
      // No room for the package: the failed run's last line says so, and where.
      if (answer.error_code == static_cast<int32_t>(platform::ERROR_DISK_FULL)) {
        run_.NoteFullDisk(platform::FullDiskWords(path.parent_path()));
      }
      return false;
    }
    run_.EditErrorRecord([](ErrorRecord& record) {
      record.error_code = 0;
      record.detail_codes[0] = 0;
    });
  }
  return WaitForFileLanded({platform::WideFromPath(path)});
}

void Install::OnProgress(double percent, unsigned long long size, ComponentType type) {
  if (run_.cancelled_.load()) return;
  if (!ProgressThrottle::Process().Pass()) return;
  const double bytes = percent / 100.0 * static_cast<double>(size) +
                       static_cast<double>(done_size_.load());
  const uint64_t total = total_size_.load();
  NotifyMessage message;
  message.state = "download";
  // Nothing to download at all counts as the component's own progress.
  message.percent = total == 0 ? percent : bytes / static_cast<double>(total) * 100.0;
  message.type = type;
  Notify(message);
  UpdateInstallState("active", static_cast<float>(percent),
                     std::to_string(WholeBytes(bytes)), std::to_string(total));
}

}  // namespace mirolan
