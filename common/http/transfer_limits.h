// Bounds that keep a dead, stalled or dripping server from hanging the installer: a connect
// time-out, a low-speed abort (fewer than `low_speed_bytes` bytes a second on average over
// `low_speed_seconds` ends the transfer) and a deadline for the whole request, attempts and
// redirects included: `request_deadline_seconds` for the back end's small JSON requests,
// `file_deadline_seconds` for a file fetched or uploaded. Both transports read them at the start
// of each request; the engine hands the low-speed bound and `file_info_timeout_seconds` (the
// segmented downloader's size request) to the downloader.
//
// Process-wide so that tests can shorten them; production never changes the defaults.
// Thread safety: Get and Set may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace http {

// Largest response body a helper keeps in memory; a longer one fails the transfer.
inline constexpr size_t kMaxTextBodyBytes = size_t{32} << 20;

struct TransferLimits {
  int32_t connect_timeout_seconds = 30;
  int32_t low_speed_bytes = 1024;
  int32_t low_speed_seconds = 60;
  int32_t request_deadline_seconds = 60;
  int32_t file_deadline_seconds = 4 * 3600;
  int32_t file_info_timeout_seconds = 30;
};

TransferLimits GetTransferLimits();
void SetTransferLimits(const TransferLimits& limits);

}  // namespace http
