#include "telvor_sdk/report/telvor_request.h"

#include <utility>

TelvorRequest::TelvorRequest(std::string event_code, Params params)
    : event_code_(std::move(event_code)), params_(std::move(params)) {}
