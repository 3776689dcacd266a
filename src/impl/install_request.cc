// The component-info request of the engine.
#include <string>

#include "common/http/curl_helpers.h"
#include "common/http/product_endpoints.h"
#include "common/http/winhttp_helpers.h"
#include "common/log/logger.h"
#include "common/sysinfo/env_info.h"
#include "common/sysinfo/machine_guid.h"
#include "src/global_config/global_config.h"
#include "src/impl/comp_info.h"
#include "src/impl/error_record.h"
#include "src/impl/install.h"

namespace {

std::string RequestBody() {
  CompInfoRequest request;
  request.guid = GetMachineGuid();
  request.supply_channel = GlobalConfig::Instance().channel_id_;
  request.env_info = GetEnvInfo();
  return DumpCompInfoRequest(request);
}

// A status of 400 or more, a transport error or an empty body.
bool AnswerFailed(const http::HttpResult& answer) {
  return answer.http_code >= 400 || answer.error_code != 0 || answer.body.empty();
}

}  // namespace

bool Install::RequestCompInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::string url = http::ProductEndpointUrl(http::Endpoint::kComponentInfo);
  http::HttpResult answer = http::CurlPost(url, RequestBody());
  if (AnswerFailed(answer)) {
    EditErrorRecord([&](ErrorRecord& record) {
      record.error_code = 1;
      record.detail_codes[0] = answer.http_code;
      record.detail_codes[1] = answer.error_code;
    });
    Logger::Instance().Log("curl post error, httpcode {}, errorcode {}", answer.http_code,
                           answer.error_code);
    answer = http::WinHttpPost(url, RequestBody(), "");
    if (AnswerFailed(answer)) {
      EditErrorRecord([&](ErrorRecord& record) {
        record.detail_codes[2] = answer.http_code;
        record.detail_codes[3] = answer.error_code;
      });
      Logger::Instance().Log("winhttp post error, httpcode {}, errorcode {}", answer.http_code,
                             answer.error_code);
      return false;
    }
    EditErrorRecord([](ErrorRecord& record) {
      record.error_code = 0;
      record.detail_codes[0] = 0;
      record.detail_codes[1] = 0;
    });
  }

  const std::optional<CompInfo> info = ParseCompInfoReply(answer.body);
  if (!info) {
    config.run_state().SetErrorCode(6);
    return false;
  }
  config.run_state().set_main_version(info->version);
  config.run_state().set_experiment_id(info->exp_id.value_or(""));
  if (info->components.empty()) {
    config.run_state().SetErrorCode(6);
    return false;
  }
  components_ = SelectComponents(info->components, config.full_install_, config.client_type_);
  uint64_t total = 0;
  for (const Component& component : components_) total += component.size;
  total_size_ = total;
  return true;
}
