/*
 * Maps each endpoint to its fixed path and joins it to a base URL. The base is read from the
 * environment on each call, with the built-in default as fallback. The diagnosis upload also
 * appends its key as a query value.
 */
#include "common/http/backend_endpoints.h"

#include <cstdlib>

namespace http {

std::string_view EndpointPath(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kComponentInfo:
      return "/v3/dezod_client_update";
    case Endpoint::kDownloaderPolicy:
      return "/pc_qzp/dezod_get_downloader_policy";
    case Endpoint::kFeedbackConfig:
      return "/pcqzpopen/dezod_recall";
    case Endpoint::kDiagnosisUpload:
      return "/upload/callback_log";
  }
  // Reached only for a value outside the listed enumerators.
  return "/";
}

std::string ApiBase(bool api_debug_mode) {
  const char* name = api_debug_mode ? "MIROLAN_API_TEST_BASE" : "MIROLAN_API_BASE";
  const char* value = std::getenv(name);
  std::string base = (value != nullptr && *value != '\0')
                         ? std::string(value)
                         : std::string(api_debug_mode ? kDefaultApiTestBase : kDefaultApiBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string EndpointUrl(Endpoint endpoint, bool api_debug_mode) {
  return ApiBase(api_debug_mode) + std::string(EndpointPath(endpoint));
}

std::string DiagnosisUploadUrl(std::string_view remote_path, bool api_debug_mode) {
  return EndpointUrl(Endpoint::kDiagnosisUpload, api_debug_mode) + "?remote_path=" +
         std::string(remote_path);
}

}  // namespace http
