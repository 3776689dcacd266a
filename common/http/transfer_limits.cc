/*
 * Holds the process-wide limits behind a mutex. Get returns a copy, so a later Set leaves callers
 * that already hold a copy unchanged.
 */
#include "common/http/transfer_limits.h"

#include <mutex>

namespace http {
namespace {

std::mutex g_limits_mutex;
TransferLimits g_limits;  // guarded by g_limits_mutex

}  // namespace

TransferLimits GetTransferLimits() {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  return g_limits;
}

void SetTransferLimits(const TransferLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  g_limits = limits;
}

}  // namespace http
