#include "src/impl/download_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/utils/encoding.h"
#include "common/utils/file_md5.h"
#include "surge/slice_manager.h"
#include "surge/surge.h"

namespace mirolan {
namespace {

// How often the thread looks at the run while nothing new is settled: a slice of a package
// takes far longer to arrive.
constexpr std::chrono::milliseconds kPoll{10};
// Read between two looks at the stop request, so that a stop is never kept waiting long.
constexpr uint64_t kStep = uint64_t{4} << 20;

}  // namespace

DownloadDigest::DownloadDigest(std::shared_ptr<const surge::Surge> downloader,
                               std::filesystem::path package)
    : downloader_(std::move(downloader)),
      package_(std::move(package)),
      data_file_(surge::SliceManager::DataFilePathFor(package_.string())) {
  try {
    thread_ = std::thread([this] { Follow(); });
  } catch (const std::system_error&) {
    // Without the thread the package is read after the run, as it always could be.
    unusable_ = true;
  }
}

DownloadDigest::~DownloadDigest() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

void DownloadDigest::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DownloadDigest::Stopped(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return stop_; });
  return stop_;
}

void DownloadDigest::Follow() {
  while (!Stopped(std::chrono::milliseconds(0))) {
    const int64_t settled = downloader_->runInfo().settled;
    if (settled <= 0 || static_cast<uint64_t>(settled) <= digested_) {
      if (Stopped(kPoll)) return;
      continue;
    }
    // The data file exists once a slice of this run is settled; it is the file the run writes
    // and, after a successful run, the package itself (Finish checks that).
    if (fd_ < 0) {
      fd_ = ::open(data_file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd_ < 0) {
        unusable_ = true;
        return;
      }
    }
    const uint64_t end = std::min(static_cast<uint64_t>(settled), digested_ + kStep);
    const std::optional<uint64_t> reached = utils::DigestFileRange(fd_, digested_, end, md5_);
    // Settled bytes are in the file: a shorter read means the file is not what it should be.
    if (!reached || *reached != end) {
      unusable_ = true;
      return;
    }
    digested_ = end;
  }
}

std::optional<std::string> DownloadDigest::Finish() {
  Stop();
  if (unusable_ || fd_ < 0) return std::nullopt;
  // The run moved its data file over the package; anything else there now (another volume's
  // copy, a file put in its place) is read whole by the caller.
  struct stat followed {};
  struct stat package {};
  if (::fstat(fd_, &followed) != 0 || ::stat(package_.c_str(), &package) != 0 ||
      followed.st_dev != package.st_dev || followed.st_ino != package.st_ino) {
    return std::nullopt;
  }
  if (!utils::DigestFileRange(fd_, digested_, UINT64_MAX, md5_)) return std::nullopt;
  unusable_ = true;
  return utils::ToHexUpper(md5_.Final());
}

}  // namespace mirolan
