/*
 * Binds the endpoint builders to ProductEnv's debug switch, which is asked anew on every call, so
 * a change applies to the next request.
 */
#include "common/http/product_endpoints.h"

#include "common/env/product_env.h"

namespace http {

std::string ProductEndpointUrl(Endpoint endpoint) {
  return EndpointUrl(endpoint, ProductEnv::Instance().IsApiDebugMode());
}

std::string ProductDiagnosisUploadUrl(std::string_view remote_path) {
  return DiagnosisUploadUrl(remote_path, ProductEnv::Instance().IsApiDebugMode());
}

}  // namespace http
