// The component-info request of the engine.
#include <string>

#include "common/http/curl_helpers.h"
#include "common/http/product_endpoints.h"
#include "common/http/winhttp_helpers.h"
#include "common/log/logger.h"
#include "common/sysinfo/env_info.h"
#include "common/sysinfo/machine_guid.h"
#include "src/impl/comp_info.h"
#include "src/impl/install.h"

namespace mirolan {
namespace {

// Builds the request body from the machine GUID, the given channel and the environment info; the
// caller calls it once per transport, so each post carries a freshly built body.
std::string RequestBody(uint32_t channel_id) {
  CompInfoRequest request;
  request.guid = GetMachineGuid();
  request.supply_channel = channel_id;
  request.env_info = GetEnvInfo();
  return DumpCompInfoRequest(request);
}

// A status of 400 or more, a transport error or an empty body.
bool AnswerFailed(const http::HttpResult& answer) {
  // Any one condition is enough: a status 200 with an empty body still counts as failed, and so
  // does a transport error even with a good status.
  return answer.http_code >= 400 || answer.error_code != 0 || answer.body.empty();
}

}  // namespace

// Posts with curl first and falls back to WinHttp only when curl's answer failed; returns false
// when both fail (error code 1, detail slots 0 to 3) or when the reply is unusable (error code 6),
// and true once the components are chosen and sized.
bool Install::RequestCompInfo() {
  const std::string url = http::ProductEndpointUrl(http::Endpoint::kComponentInfo);
  http::HttpResult answer = http::CurlPost(url, RequestBody(config_.channel_id_));
  if (AnswerFailed(answer)) {
    run_.EditErrorRecord([&](ErrorRecord& record) {
      record.error_code = 1;
      // Slots 0 and 1 hold curl's status and error; slots 2 and 3 are kept for the fallback.
      record.detail_codes[0] = answer.http_code;
      record.detail_codes[1] = answer.error_code;
    });
    Logger::Instance().Log("curl post error, httpcode {}, errorcode {}", answer.http_code,
                           answer.error_code);
    answer = http::WinHttpPost(url, RequestBody(config_.channel_id_), "");
    if (AnswerFailed(answer)) {
      run_.EditErrorRecord([&](ErrorRecord& record) {
        record.detail_codes[2] = answer.http_code;
        record.detail_codes[3] = answer.error_code;
      });
      // The fallback transport reports 404 when no status line came at all (a refused or broken
      // connection, a time-out); the error code then names the cause.
      Logger::Instance().Log("winhttp post error, httpcode {}, errorcode {}", answer.http_code,
                             answer.error_code);
      return false;
    }
    // A fallback that succeeds clears the error code and curl's slots, so the record shows no
    // failure; slots 2 and 3 are not written on this path.
    run_.EditErrorRecord([](ErrorRecord& record) {
      record.error_code = 0;
      record.detail_codes[0] = 0;
      record.detail_codes[1] = 0;
    });
  }

  // On failure the parser may leave its reason in reply_problem_.
  const std::optional<CompInfo> info = ParseCompInfoReply(answer.body, &reply_problem_);
  if (!info) {
    run_.SetErrorCode(6);
    return false;
  }
  // Version and experiment id are stored before the empty-components check, so they stay recorded
  // even when that check returns false; a missing experiment id is stored as empty text.
  run_.set_main_version(info->version);
  run_.set_experiment_id(info->exp_id.value_or(""));
  if (info->components.empty()) {
    reply_problem_ = "\"data\" has an empty \"components\" array";
    run_.SetErrorCode(6);
    return false;
  }
  components_ = SelectComponents(info->components, config_.full_install_, config_.client_type_);
  // The total covers only the selected components: with two chosen of sizes 100 and 250,
  // total_size_ becomes 350.
  uint64_t total = 0;
  for (const Component& component : components_) total += component.size;
  total_size_ = total;
  return true;
}

}  // namespace mirolan
