#include "telvor_sdk/report/telvor_request.h"

#include <utility>

#include "telvor_sdk/packet/request_packing.h"
#include "telvor_sdk/packet/session_key.h"
#include "telvor_sdk/report/telvor_config.h"

// Packs the frame at once under the SDK's app key and the process's session key; a request that
// cannot be packed keeps an empty frame and is not sent.
TelvorRequest::TelvorRequest(std::string event_code, Params params)
    : event_code_(std::move(event_code)), params_(std::move(params)) {
  telvor::PackRequest(TelvorSettings().app_key, telvor::SessionKey(), event_code_, params_,
                      packed_);
}
