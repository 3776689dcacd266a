// Where the installer reaches its maker's back end. Every endpoint lives on one of two hosts, a
// production host and a test host, each a deployment setting read from the environment on every
// call, with built-in defaults:
//   MIROLAN_API_BASE       production base URL (scheme, host, optional port)
//   MIROLAN_API_TEST_BASE  test base URL
// The test host is used in the back end's debug mode (the product's "api_debug_mode" switch).
#pragma once

#include <string>
#include <string_view>

namespace http {

enum class Endpoint {
  kComponentInfo,     // POST of the component-info request
  kDownloaderPolicy,  // POST of the self-update policy request
  kFeedbackConfig,    // POST of the feedback-group settings request
  kDiagnosisUpload,   // multipart POST of a diagnosis archive (query key "remote_path")
};

inline constexpr char kDefaultApiBase[] = "https://api.zorvane.com";
inline constexpr char kDefaultApiTestBase[] = "https://api-test.zorvane.com";

// The endpoint's path, for example "/v3/dezod_client_update".
std::string_view EndpointPath(Endpoint endpoint);

// The base URL of the chosen host, without a trailing slash.
std::string ApiBase(bool api_debug_mode);

// Base URL of the chosen host followed by the endpoint's path.
std::string EndpointUrl(Endpoint endpoint, bool api_debug_mode);

// The diagnosis upload URL with `remote_path` as the "remote_path" query value, put in
// unchanged (its slashes stay as they are).
std::string DiagnosisUploadUrl(std::string_view remote_path, bool api_debug_mode);

}  // namespace http
