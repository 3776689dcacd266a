/*
 * Plans a download's slices over one data file and carries the download from plan to finished
 * target. makeSlices creates the data file at the file's size and splits it into ranged slices, or
 * one open-ended slice. During the run the slices write into target_file_, and the slice list is
 * shared under slices_mutex_. finishDownload then stops every slice, flushes the index file,
 * checks the byte count and an optional digest, and moves the data file over the target path;
 * removeFiles instead deletes the data and index files.
 */
#include "surge/slice_manager.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/base/scoped_file.h"
#include "platform/base/win32_error.h"
#include "surge/file_util.h"
#include "surge/verbose.h"

namespace surge {
namespace {

constexpr int64_t kAutoSingleSliceLimit = 15728640;  // 15 MiB
constexpr int64_t kAutoSliceSize = 10485760;         // 10 MiB

// What a file that is not a regular one is, in words.
const char* FileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  // Fallback for other non-regular modes; the caller has already ruled out regular files and
  // links.
  return "no regular file";
}

}  // namespace

std::string SliceManager::DataFilePathFor(const std::string& target_file_path) {
  return target_file_path + ".surge";
}

std::string SliceManager::IndexFilePathFor(const std::string& target_file_path) {
  // An empty target path gives an empty index path, which removeFiles and finishDownload skip.
  if (target_file_path.empty()) return std::string();
  return target_file_path + ".surgeindex";
}

SliceManager::SliceManager(std::shared_ptr<const Options> options, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)),
      index_file_path_(IndexFilePathFor(options ? options->target_file_path : std::string())),
      options_(std::move(options)) {}

SliceManager::~SliceManager() = default;

void SliceManager::setSlices(std::vector<std::shared_ptr<Slice>> slices) {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  slices_.swap(slices);
}

std::vector<std::shared_ptr<Slice>> SliceManager::slices() {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  // Returns a copy, so callers can stop, flush or print slices without holding slices_mutex_.
  return slices_;
}

std::shared_ptr<Slice> SliceManager::getSlice(SliceStatus status) {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  for (const auto& slice : slices_) {
    if (slice->status() == status) return slice;
  }
  return nullptr;
}

int64_t SliceManager::getTotalDownloaded() {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  int64_t total = 0;
  // Includes buffered bytes, so this is what was received, not what is on disk.
  for (const auto& slice : slices_) total += slice->capacity() + slice->buffered();
  return total;
}

int64_t SliceManager::getSettledSize() {
  std::lock_guard<std::mutex> lock(slices_mutex_);
  int64_t settled = 0;
  // Length of the prefix from byte 0 made of whole, written ranged slices; the first gap,
  // unfinished or open-ended slice ends it. Example: [0~9] and [10~19] COMPLETED with capacity 10
  // each, then [20~29] DOWNLOADING, give 20.
  for (const auto& slice : slices_) {
    // A slice is COMPLETED once all its bytes are taken, and written once it is stopped.
    if (!slice->ranged() || slice->begin() != settled ||
        slice->status() != SliceStatus::COMPLETED || slice->capacity() != slice->length()) {
      break;
    }
    settled += slice->length();
  }
  return settled;
}

Result SliceManager::makeSlices(bool accept_ranges) {
  // The old plan is dropped first, so a failure below leaves no slices.
  setSlices({});
  const int64_t size = size_.load();
  // A ranged plan that holds no slice (a policy value that gives none, or more slices than a
  // plan may hold) fetches nothing: it makes no data file, which would only be left behind at
  // the file's full size.
  const bool ranged = size > 0 && accept_ranges;
  const int64_t length = ranged ? planSliceLength(size) : 0;
  if (ranged && length <= 0) {
    target_file_.reset();
    dumpSliceInfo();
    return SUCCESSED;
  }
  target_file_ = std::make_shared<TargetFile>(DataFilePathFor(options_->target_file_path));
  {
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    if (!CreateFixedSizeFile(target_file_->path(), size < 0 ? 0 : size) ||
        !target_file_->open()) {
      // errno is read at once, before the logging calls can change it.
      const int error = errno;
      OutputVerbose(options_.get(), "Create target file failed, GLE: %d.\n",
                    static_cast<int>(platform::Win32ErrorFromErrno(error)));
      OutputErrorDetail(options_.get(), target_file_->path(), std::strerror(error));
      return CREATE_TARGET_FILE_FAILED;
    }
  }

  std::vector<std::shared_ptr<Slice>> plan;
  auto self = shared_from_this();
  if (ranged) {
    int64_t begin = 0;
    // Slices are numbered from 1, and each ends at begin + length - 1 or at the last byte.
    // Example: FIXED_NUM 3 over 10 bytes gives length 3 and [0~2], [3~5], [6~9]; the third takes
    // the remainder, where the plain rule would add a fourth [9~9].
    for (int32_t number = 1; begin <= size - 1; ++number) {
      int64_t end = std::min(size - 1, begin + length - 1);
      if (options_->slice_policy == FIXED_NUM && number == options_->slice_policy_value) {
        end = size - 1;
      }
      plan.push_back(std::make_shared<Slice>(number, begin, end, 0, self));
      begin = end + 1;
    }
  } else if (size != 0) {
    plan.push_back(std::make_shared<Slice>(0, 0, -1, 0, self));
  }
  setSlices(std::move(plan));
  dumpSliceInfo();
  return SUCCESSED;
}

int64_t SliceManager::planSliceLength(int64_t size) const {
  const Options* o = options_.get();
  const int64_t value = o->slice_policy_value;
  int64_t length = 0;
  int64_t count = 0;
  switch (o->slice_policy) {
    case AUTO:
      // AUTO is never held to kMaxFixedSlices. Example: 12 MiB is one slice; 25 MiB gives 10, 10
      // and 5 MiB.
      return size <= kAutoSingleSliceLimit ? size : kAutoSliceSize;
    case FIXED_SIZE:
      length = value;
      // Ceiling division: 25 bytes in 10-byte slices make 3.
      count = length > 0 ? size / length + (size % length != 0 ? 1 : 0) : 0;
      break;
    case FIXED_NUM:
      // Example: 10 bytes in 3 slices gives length 3; more slices than bytes would give length 0
      // and is refused with its own message.
      length = value < 1 ? 0 : size / value;
      count = value;
      if (value > size) {
        OutputVerbose(o, "No slice planned: the slice count %lld is more than the file size "
                         "%lld.\n", static_cast<long long>(value), static_cast<long long>(size));
        return 0;
      }
      break;
    default:
      break;
  }
  // Also catches a FIXED_SIZE or FIXED_NUM value below 1 and any unknown policy.
  if (length <= 0) {
    OutputVerbose(o, "No slice planned: slice policy %d with value %lld.\n",
                  static_cast<int>(o->slice_policy), static_cast<long long>(value));
    return 0;
  }
  if (count > kMaxFixedSlices) {
    OutputVerbose(o, "No slice planned: the plan would hold %lld slices, more than %lld.\n",
                  static_cast<long long>(count), static_cast<long long>(kMaxFixedSlices));
    return 0;
  }
  return length;
}

void SliceManager::dumpSliceInfo() {
  std::string table;
  for (const auto& slice : slices()) {
    char line[256];
    if (slice->ranged()) {
      snprintf(line, sizeof(line), "<%d> [%lld~%lld] (%lld), Disk: %lld, Buffer: %lld\r\n",
               slice->index(), static_cast<long long>(slice->begin()),
               static_cast<long long>(slice->end()), static_cast<long long>(slice->length()),
               static_cast<long long>(slice->capacity()),
               static_cast<long long>(slice->buffered()));
    } else {
      snprintf(line, sizeof(line), "<%d> [%lld~%lld] (*), Disk: %lld, Buffer: %lld\r\n",
               slice->index(), static_cast<long long>(slice->begin()),
               static_cast<long long>(slice->end()), static_cast<long long>(slice->capacity()),
               static_cast<long long>(slice->buffered()));
    }
    table += line;
  }
  OutputVerbose(options_.get(), "%s", table.c_str());
}

bool SliceManager::digestWanted() const {
  const Options* o = options_.get();
  bool by_policy = o->hash_verify_policy == VERIFY_ALWAYS ||
                   (o->hash_verify_policy == VERIFY_IF_SIZE_UNKNOWN && size_.load() == -1);
  // A digest is wanted only when the policy asks for one and an expected value exists: hash_value,
  // or the server's Content-MD5 with content_md5_check on.
  return by_policy && (!o->hash_value.empty() || (!content_md5_.empty() && o->content_md5_check));
}

Result SliceManager::checkIntegrity(bool verify) {
  const Options* o = options_.get();
  const bool digest = verify && digestWanted();
  const int64_t size = size_.load();
  // With a known size the byte count must match first, buffered bytes included; 9990 of 10000
  // bytes is SLICE_DOWNLOAD_FAILED whatever the digest.
  if (size != -1) {
    int64_t total = getTotalDownloaded();
    if (total != size) {
      OutputVerbose(o, "Slices total size(%lld) not qualified(%lld).\n",
                    static_cast<long long>(total), static_cast<long long>(size));
      return SLICE_DOWNLOAD_FAILED;
    }
    if (!digest) return SUCCESSED;
  } else if (!digest) {
    // With the size unknown and no digest, nothing tells whether the body is whole.
    return NOT_CLEARLY_RESULT;
  }

  std::string text;
  std::string expected;
  if (!o->hash_value.empty()) {
    if (!target_file_) return NOT_CLEARLY_RESULT;
    OutputVerbose(o, "Start calculate temp file hash.\n");
    if (target_file_->calculateHash(o, text) != SUCCESSED) {
      OutputVerbose(o, "Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    OutputVerbose(o, "Temp file hash: %s.\n", text.c_str());
    expected = o->hash_value;
  } else {
    if (content_md5_.empty() || !o->content_md5_check) return NOT_CLEARLY_RESULT;
    OutputVerbose(o, "Start calculate temp file md5.\n");
    Result code = target_file_ ? target_file_->calculateMd5(o, text)
                               : CALCULATE_HASH_FAILED;
    if (code != SUCCESSED) {
      OutputVerbose(o, "Calculate temp file md5 failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    OutputVerbose(o, "Temp file md5: %s.\n", text.c_str());
    expected = content_md5_;
  }
  if (EqualsNoCase(text, expected)) {
    OutputVerbose(o, "Hash check passed.\n");
    return SUCCESSED;
  }
  OutputVerbose(o, "Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

bool SliceManager::moveDataFileOverTarget(std::string& cause) {
  const std::string& from = target_file_->path();
  const std::string& to = options_->target_file_path;
  // A rename replaces whatever has the name; what is no file (a device such as /dev/null, a
  // FIFO, a folder) must stay as it is.
  struct stat st {};
  // lstat, not stat: a symbolic link at the target name is replaced itself by the rename, never
  // followed; any other existing non-regular entry stops the move.
  if (::lstat(to.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // Set so that finishDownload, which reads errno after a failed move, logs a fitting code.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    cause = std::string("it is ") + FileKindName(st.st_mode) +
            ", not a regular file, and is left as it is";
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  cause = std::strerror(errno);
  // Only a cross-volume failure is retried by copying; any other rename failure ends the move,
  // with its strerror as the cause.
  if (errno != EXDEV) return false;
  // Another volume: copy into the target (opened like every file of a download, never through
  // a link at its name), make it durable, then drop the source.
  {
    platform::ScopedFile in(OpenFile(from, "rb"));
    platform::ScopedFile out(OpenFile(to, "wb"));
    const auto failed = [&cause] {
      cause = std::strerror(errno);
      return false;
    };
    // Opening with "wb" truncates the target; a failed copy returns before the source is removed,
    // so the data file stays.
    if (!in || !out) return failed();
    char buffer[64 * 1024];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), in.get())) > 0) {
      if (fwrite(buffer, 1, n, out.get()) != n) return failed();
    }
    // ferror tells a read error apart from the end of file that also ends the loop; fsync makes
    // the copy durable before the source goes.
    if (ferror(in.get()) || fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0) {
      return failed();
    }
  }
  std::error_code ec;
  // Both files are closed at the end of the scope above; a failure to remove the source is ignored
  // and the move still counts.
  std::filesystem::remove(from, ec);
  return true;
}

void SliceManager::removeFiles() {
  if (target_file_) {
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    // Closed under its mutex before deleting; the data file is removed by path even when no
    // TargetFile exists, and removal results are ignored.
    target_file_->close();
  }
  std::remove(DataFilePathFor(options_->target_file_path).c_str());
  if (!index_file_path_.empty()) std::remove(index_file_path_.c_str());
}

Result SliceManager::finishDownload(bool verify, CURLM* multi) {
  const Options* o = options_.get();
  OutputVerbose(o, "Start flushing cache to disk.\n");
  Result result = SUCCESSED;
  for (const auto& slice : slices()) {
    // Every slice is stopped even after one fails, and the last failing code is returned.
    Result code = slice->stop(multi);
    if (code != SUCCESSED) result = code;
  }
  // Runs before the stop result is looked at, so the index is flushed even when a stop failed; its
  // own failure is only logged.
  if (!flushIndexFile()) OutputVerbose(o, "Flush index file failed.\n");
  if (result != SUCCESSED) return result;
  if (verify) {
    Result code = checkIntegrity(true);
    if (code != SUCCESSED) return code;
  }
  // No data file exists when makeSlices planned no slice; this is reported as a rename failure
  // with a file-not-found code.
  if (!target_file_) {
    OutputVerbose(o, "Rename file failed, GLE: %u, %s => %s.\n",
                  static_cast<unsigned>(platform::ERROR_FILE_NOT_FOUND), "",
                  o->target_file_path.c_str());
    return RENAME_TMP_FILE_FAILED;
  }
  bool moved;
  int error = 0;
  std::string cause;
  {
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    // The data file is closed before it is moved, and errno is taken inside the lock right after a
    // failed move.
    target_file_->close();
    moved = moveDataFileOverTarget(cause);
    if (!moved) error = errno;
  }
  if (!moved) {
    OutputVerbose(o, "Rename file failed, GLE: %u, %s => %s.\n",
                  static_cast<unsigned>(platform::Win32ErrorFromErrno(error)),
                  target_file_->path().c_str(), o->target_file_path.c_str());
    OutputErrorDetail(o, o->target_file_path, cause);
    return RENAME_TMP_FILE_FAILED;
  }
  // The target is already in place, so a missing index path or a failed removal is only logged and
  // the result stays SUCCESSED.
  if (index_file_path_.empty() || std::remove(index_file_path_.c_str()) != 0) {
    OutputVerbose(o, "Remove index file failed.\n");
  }
  OutputVerbose(o, "Flush cache to disk successful.\n");
  return SUCCESSED;
}

}  // namespace surge
