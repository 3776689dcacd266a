// Bounds that keep a dead or stalled server from hanging the installer: a connect time-out and a
// low-speed abort (fewer than `low_speed_bytes` bytes moved during `low_speed_seconds` ends the
// transfer). Both transports read them at the start of each transfer.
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
  int32_t low_speed_bytes = 1;
  int32_t low_speed_seconds = 60;
};

TransferLimits GetTransferLimits();
void SetTransferLimits(const TransferLimits& limits);

}  // namespace http
