// The back end's endpoints as the installer picks them: the test host when the product's
// debug switch is on (ProductEnv::IsApiDebugMode, read from the registry on every call), else
// the production host. The hosts are the settings of backend_endpoints.h.
#pragma once

#include <string>
#include <string_view>

#include "common/http/backend_endpoints.h"

namespace http {

std::string ProductEndpointUrl(Endpoint endpoint);
std::string ProductDiagnosisUploadUrl(std::string_view remote_path);

}  // namespace http
