#include "telvor_sdk/report/storage/request_json.h"

std::string ParamsToJson(const TelvorRequest::Params& params) {
  return nlohmann::json(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool JsonToParams(const nlohmann::json& object, TelvorRequest::Params& params) {
  if (!object.is_object()) return false;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_string()) return false;
    params[name] = value.get<std::string>();
  }
  return true;
}
