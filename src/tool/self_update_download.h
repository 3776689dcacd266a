// Where and how a newer installer lands on disk before it is run. It is the one file the
// installer downloads and then executes, so it never goes where another user could have placed
// or swapped something: it is written into a fresh folder of our own (mode 0700) as a file
// created there for this download alone, and it becomes executable only after the whole body
// arrived.
//
// Transport rules: only http and https URLs; an https download never follows a redirect down to
// plain http; TLS verification is always on (common/http). A download over plain http is only
// acceptable with the setting MIROLAN_ALLOW_INSECURE_HTTP=1 (loopback demo and tests).
//
// Free functions, no state; the calling thread blocks until the transfer ends. Never throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/http_result.h"

namespace self_update {

// True for an http or https URL that names a host (letter case of the scheme ignored).
bool IsWebUrl(std::string_view url);
// True for an https URL that names a host.
bool IsHttpsUrl(std::string_view url);
// MIROLAN_ALLOW_INSECURE_HTTP is exactly "1".
bool InsecureHttpAllowed();
// True when a program fetched from `url` may be run: https, or http with the setting above.
bool MayRunProgramFrom(std::string_view url);

// A new folder "mirolan-update-XXXXXX" with mode 0700 in the system's temporary folder (as the
// standard library reports it). Nothing when it cannot be made.
std::optional<std::filesystem::path> CreatePrivateFolder();

// Marks a private folder as in use while its download is under way and until the newer
// installer in it has started: an exclusive lock on the folder, given back when the claim goes
// or, however the process ends, by the kernel. A folder whose claim cannot be had is simply not
// marked.
class FolderClaim {
 public:
  explicit FolderClaim(const std::filesystem::path& folder);
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

 private:
  int fd_ = -1;
};

// Removes what earlier self-updates left in the system's temporary folder: this user's
// "mirolan-update-XXXXXX" folders that nobody claims and
//  - hold a partial download (an interrupted one), or nothing once older than a minute (its
//    maker may be about to claim it);
//  - or hold a complete download (a file made executable: a newer installer) from which no
//    program runs any more. The newer installer runs from its folder and does not copy itself
//    anywhere (its companions and the library it loads are looked for beside it), so the folder
//    stays while it runs; its starter claims the folder until the start has happened, so there
//    is no moment between the two when it counts as done with.
// A folder that cannot be read is kept. Returns how many were removed.
size_t ClearAbandonedDownloads();

// GETs `url` over libcurl into `path`, which must not exist yet: it is created exclusively
// (mode 0600, never through a link) and receives the body. Redirects are followed (at most
// http::kMaxDownloadRedirects); from an https URL only to https. The result is judged like
// http::CurlDownload's: http_code the last status (0 when none), error_code the libcurl code,
// or errno when the file could not be created (then nothing is sent). After a failure the
// file may hold a partial body; it is never made executable here. `stop`, when given, ends the
// transfer soon after it becomes true (CURLE_ABORTED_BY_CALLBACK).
http::HttpResult CurlDownloadToNewFile(const std::string& url, const std::filesystem::path& path,
                                       const std::atomic<bool>* stop = nullptr);

// Makes a completely downloaded file executable by its owner only (0700). False on failure.
bool MakeOwnerExecutable(const std::filesystem::path& path);

}  // namespace self_update
