/*
 * Keeps the first resource-limit errno the process noted in one atomic and turns it into words.
 * The soft limit is looked up when the words are asked for, not when the error was noted.
 */
#include "platform/base/limits_met.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<int> g_first_limit{0};

// The soft limit of `resource`, or 0 when there is none.
rlim_t SoftLimit(int resource) {
  rlimit limit{};
  // An unlimited limit and a failed getrlimit both give 0, which the words treat as no number to
  // name.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

}  // namespace

void FailWritesPastTheSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

bool NoteLimitMet(int error) {
  if (error != EMFILE && error != ENFILE && error != EFBIG) return false;
  int none = 0;
  // compare_exchange only replaces 0, so the first error noted wins even when threads race.
  g_first_limit.compare_exchange_strong(none, error);
  return true;
}

std::string LimitMetWords() {
  switch (g_first_limit.load()) {
    case EMFILE: {
      const rlim_t most = SoftLimit(RLIMIT_NOFILE);
      // For example, with a soft limit of 1024 the words end "may hold 1024 (ulimit -n)".
      return most == 0 ? "too many open files: this process may hold no more"
                       : "too many open files: this process may hold " + std::to_string(most) +
                             " (ulimit -n)";
    }
    case ENFILE:
      return "too many open files: the system's table of open files is full";
    case EFBIG: {
      const rlim_t most = SoftLimit(RLIMIT_FSIZE);
      return most == 0 ? "a file reached the largest size its file system allows"
                       : "a file reached the file size limit of " + std::to_string(most) +
                             " bytes (ulimit -f)";
    }
    default:
      return "";
  }
}

}  // namespace platform
