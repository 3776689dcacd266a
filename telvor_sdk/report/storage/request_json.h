// A request's parameters as stored in the queue: a compact JSON object (no spaces) whose members
// are the parameter names, in ascending order, with their values as JSON strings.
//
// No state, any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "telvor_sdk/report/telvor_request.h"

// The stored form. Never throws: bytes that are not UTF-8 become U+FFFD, so one bad value
// cannot keep an event out of the queue.
std::string ParamsToJson(const TelvorRequest::Params& params);
// The same into `text`, whose storage is reused.
void ParamsToJson(const TelvorRequest::Params& params, std::string& text);

// Each member of `object` as a parameter. False, with `params` unspecified, when `object` is not
// an object or a member's value is not a string.
bool JsonToParams(const nlohmann::json& object, TelvorRequest::Params& params);
