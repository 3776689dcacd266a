/*
 * Decides which update URLs may be fetched and run, makes the private temporary folder a download
 * goes into, downloads into a file created fresh there, and clears such folders that earlier runs
 * left behind. A FolderClaim holds an exclusive flock on the folder's descriptor.
 * ClearAbandonedDownloads tries the same lock without waiting, so it skips a claimed folder, and
 * removes an unclaimed one only when LookInto and DoneWith judge its contents done with. The
 * downloaded file stays mode 0600 until MakeOwnerExecutable runs, and that execute bit is what
 * LookInto takes as a complete download.
 */
#include "src/tool/self_update_download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "common/curl/curl_handles.h"
#include "common/curl/global_init.h"
#include "common/curl/set_opt.h"
#include "common/http/curl_helpers.h"
#include "common/http/curl_options.h"
#include "common/http/transfer_limits.h"
#include "common/http/url_parts.h"
#include "platform/base/scoped_file.h"
#include "platform/process/process_list.h"

namespace self_update {
namespace {

namespace fs = std::filesystem;

// Must match the prefix of the mkdtemp pattern in CreatePrivateFolder, because IsPrivateFolderName
// checks only this prefix and the six characters mkdtemp appends.
constexpr std::string_view kFolderPrefix = "mirolan-update-";
// Between mkdtemp and the FolderClaim its maker takes there is a moment with no lock, so an empty
// folder younger than this is kept.
constexpr auto kYoungEmptyFolder = std::chrono::minutes(1);

// True for a folder name mkdtemp made from our pattern.
bool IsPrivateFolderName(const std::string& name) {
  // For example "mirolan-update-a1B2c3" (15 + 6 = 21 characters) passes; any other length or
  // prefix fails.
  return name.size() == kFolderPrefix.size() + 6 && name.starts_with(kFolderPrefix);
}

// Whether `folder` could be read, holds a complete download (an executable file), and is empty.
struct FolderLook {
  bool readable = true;
  bool complete = false;
  bool empty = true;
};

FolderLook LookInto(const fs::path& folder) {
  FolderLook look;
  std::error_code ec;
  // A folder that cannot be opened yields no entries and leaves ec set, which becomes readable =
  // false after the loop.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    look.empty = false;
    struct stat info {};
    // lstat does not follow a link, so only a real regular file with the owner's execute bit marks
    // a complete download.
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & S_IXUSR) != 0) {
      look.complete = true;
    }
  }
  look.readable = !ec;
  return look;
}

// Whether what `folder` holds is done with: a partial download (or an empty folder old enough
// that its maker is not about to claim it), or a newer installer that no longer runs from it.
bool DoneWith(const fs::path& folder, const FolderLook& look, std::time_t made) {
  if (!look.readable) return false;  // not ours to judge
  if (look.complete) return platform::FindProcessRunningFrom(folder) == 0;
  // made is the folder's mtime, which changes whenever an entry is added or removed. For example,
  // an empty folder last changed 30 seconds ago is kept and one changed 90 seconds ago is removed;
  // a non-empty incomplete folder is removed at any age.
  const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(made);
  return !look.empty || age > kYoungEmptyFolder;
}

// Removes `folder` when nobody claims it and what it holds is done with.
bool RemoveIfAbandoned(const fs::path& folder) {
  struct stat info {};
  // Only a real directory owned by this effective user is considered, since lstat does not follow
  // a link.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return false;
  }
  // O_NOFOLLOW refuses a link swapped in after the lstat. The lock is taken on this descriptor.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  // With LOCK_NB, a folder held by a live FolderClaim fails the lock at once and is skipped. The
  // lock stays held while the folder is judged and removed, so no maker can claim it meanwhile.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && DoneWith(folder, LookInto(folder), info.st_mtime)) {
    std::error_code ec;
    // A partial removal or any error leaves removed false.
    removed = fs::remove_all(folder, ec) > 0 && !ec;
  }
  ::close(fd);
  return removed;
}

}  // namespace

bool IsWebUrl(std::string_view url) { return http::SplitUrl(url).has_value(); }

bool IsHttpsUrl(std::string_view url) {
  const auto parts = http::SplitUrl(url);
  return parts && parts->secure();
}

bool InsecureHttpAllowed() {
  const char* value = std::getenv("MIROLAN_ALLOW_INSECURE_HTTP");
  return value != nullptr && std::string_view(value) == "1";
}

bool MayRunProgramFrom(std::string_view url) {
  return IsHttpsUrl(url) || (IsWebUrl(url) && InsecureHttpAllowed());
}

std::optional<fs::path> CreatePrivateFolder() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // mkdtemp replaces the six X characters in place, so pattern ends up holding the created path.
  std::string pattern = (temp / "mirolan-update-XXXXXX").native();
  // mkdtemp makes the folder with mode 0700 under a name nobody held before.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

FolderClaim::FolderClaim(const fs::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
  // If the open failed or another descriptor holds the lock, fd_ ends at -1 and the folder is
  // simply left unclaimed; nothing is reported.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderClaim::~FolderClaim() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

size_t ClearAbandonedDownloads() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return 0;
  size_t removed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp, ec)) {
    // Only entries named like our folders are tried. RemoveIfAbandoned then rejects anything that
    // is not a directory and folders of other users.
    if (IsPrivateFolderName(entry.path().filename().string()) && RemoveIfAbandoned(entry.path())) {
      ++removed;
    }
  }
  return removed;
}

http::HttpResult CurlDownloadToNewFile(const std::string& url, const fs::path& path,
                                       const std::atomic<bool>* stop) {
  curl::CurlGlobalInit();
  http::HttpResult result;
  // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, so the body only goes into
  // a file this call created. Mode 0600 keeps that file non-executable.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.error_code = errno;
    return result;
  }
  platform::ScopedFile file(::fdopen(fd, "wb"));
  if (!file) {
    // When fdopen fails, the descriptor is not yet tied to a FILE, so it is closed by hand.
    result.error_code = errno;
    ::close(fd);
    return result;
  }
  curl::Easy curl(curl_easy_init());
  if (!curl) {
    // Here error_code holds a libcurl code, while the two earlier returns carry an errno.
    result.error_code = CURLE_FAILED_INIT;
    return result;
  }
  const http::TransferControl control{.stop = stop, .max_bytes = std::nullopt};
  http::ControlledTransfer controlled(control);
  http::ApplyCommonCurlOptions(curl.get());
  controlled.Apply(curl.get());
  http::ApplyDeadline(curl.get(), http::GetTransferLimits().file_deadline_seconds);
  http::FollowRedirects(curl.get(), http::kMaxDownloadRedirects);
  // What starts over TLS must arrive over TLS: a redirect may not drop to plain http.
  if (IsHttpsUrl(url)) curl::SetOpt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl::SetOpt(curl.get(), CURLOPT_URL, url.c_str());
  curl::SetOpt(curl.get(), CURLOPT_WRITEDATA, file.get());
  // Code turns an abort caused by the stop check into the code the header names.
  const CURLcode code = controlled.Code(curl_easy_perform(curl.get()));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  result.error_code = static_cast<int32_t>(code);
  result.http_code = static_cast<int32_t>(status);
  // The body is flushed and synced before the result stands, so a file later made executable holds
  // every byte written.
  const bool flushed = std::fflush(file.get()) == 0 && ::fsync(::fileno(file.get())) == 0;
  // A flush or close failure only replaces a success (as CURLE_WRITE_ERROR); an earlier transfer
  // error is kept.
  if (std::fclose(file.release()) != 0 || !flushed) {
    if (result.error_code == 0) result.error_code = CURLE_WRITE_ERROR;
  }
  return result;
}

bool MakeOwnerExecutable(const fs::path& path) {
  struct stat info {};
  // A link or anything other than a regular file is refused before chmod, which would follow a
  // link.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace self_update
