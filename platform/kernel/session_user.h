// The desktop user whose session the "Local" namespace is and who owns every named object.
// See kernel.h (Security) for the rule. Read anew on every call, so a test can change it.
#pragma once

#include <sys/types.h>

namespace platform::kernel_detail {

struct SessionUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

SessionUser DesktopUser();

}  // namespace platform::kernel_detail
