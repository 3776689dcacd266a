// libcurl keeps no error number for a socket it could not make: a transfer that ran out of
// descriptors (ulimit -n) reads as "could not connect", as if nothing listened. A handle given
// NoteSocketLimits makes its sockets through this module, which notes EMFILE and ENFILE as a
// limit met (platform/base/limits_met.h), so that a failed run names the limit.
#pragma once

#include <curl/curl.h>

#include "common/curl/set_opt.h"

namespace curl {

// Sets CURLOPT_OPENSOCKETFUNCTION; a refusal goes to `log`.
void NoteSocketLimits(CURL* curl, const OptionLog& log = {});

}  // namespace curl
