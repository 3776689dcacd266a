// MD5 message digest (RFC 1321), under the name the installer's code uses. The engine itself
// lives in platform/base, where the kernel objects' names need it too.
#pragma once

#include "platform/base/md5.h"

namespace utils {

using Md5 = platform::Md5;

}  // namespace utils
