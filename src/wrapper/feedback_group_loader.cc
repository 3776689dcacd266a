#include "src/wrapper/feedback_group_loader.h"

#include <cstdint>
#include <stdexcept>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "common/http/curl_helpers.h"
#include "common/http/product_endpoints.h"
#include "common/log/logger.h"
#include "common/utils/text_system.h"
#include "src/tool/feedback.h"

namespace mirolan {
namespace {

using nlohmann::json;

// The feedback service knows the installer's requests by this business id.
constexpr char kFeedbackBusinessId[] = "qzppcclient";

// "zr_number" as an unsigned 64-bit number; a fractional one is cut to its whole part. A
// number outside that range is an error like a wrong type.
uint64_t ReadGroupNumber(const json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^64: the first value that does not fit.
    if (!(number > -1.0 && number < 18446744073709551616.0)) {
      throw std::out_of_range("zr_number out of range");
    }
    return static_cast<uint64_t>(number);
  }
  // The parser keeps every integer that is not negative as unsigned.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    throw std::out_of_range("zr_number out of range");
  }
  return value.get<uint64_t>();
}

}  // namespace

std::string MakeFeedbackCfgRequest(std::string_view scene, int error_code) {
  const json request = {
      {"condition",
       {{"bid", kFeedbackBusinessId},
        {"listS",
         {{"error_code", {{"repStr", json::array({std::to_string(error_code)})}}},
          {"scene", {{"repStr", json::array({std::string(scene)})}}}}}}},
      {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", utils::NewGuidString()}}}};
  // nlohmann's objects keep their keys sorted.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool ReadFeedbackCfgReply(const std::string& body, FeedbackGroupInfo& group, std::string& error) {
  try {
    const json reply = json::parse(body);
    const std::string content =
        reply.at("queue").at(0).at("items").at(0).at("fieldS").at("content").get<std::string>();
    const json first = json::parse(content).at(0);
    group.number = std::to_string(ReadGroupNumber(first.at("zr_number")));
    const std::string link = first.at("zr_group_link").get<std::string>();
    if (IsWebLink(link)) {
      group.link = link;
    } else {
      // Not echoed: outside input that could forge log lines.
      Logger::Instance().Log("feedback group link refused, not a web link ({} bytes)",
                             link.size());
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

FeedbackGroupInfo FetchZRGroupCfg(int error_code, const std::atomic<bool>* stop) {
  FeedbackGroupInfo group;
  const std::string url = http::ProductEndpointUrl(http::Endpoint::kFeedbackConfig);
  const std::string body = MakeFeedbackCfgRequest(kFeedbackScene, error_code);
  http::TransferControl control;
  control.stop = stop;
  const http::HttpResult result = http::CurlPostWithHeaders(
      url, body,
      {"Content-Type: application/json", fmt::format("Content-Length: {}", body.size()),
       fmt::format("Vod-Access-Businessid: {}", kFeedbackBusinessId)},
      control);
  if (result.http_code > 399 || result.error_code != 0) {
    Logger::Instance().Log("curl request fail, error_code: {}, http_code: {}", result.error_code,
                           result.http_code);
    return group;
  }
  if (result.body.empty()) return group;
  std::string error;
  if (!ReadFeedbackCfgReply(result.body, group, error)) {
    Logger::Instance().Log("json parse fail, message: {}", error);
  }
  return group;
}

void FetchFeedbackGroupProc(ui::WindowRef window, int error_code, const std::atomic<bool>* stop) {
  FeedbackGroupInfo group = FetchZRGroupCfg(error_code, stop);
  // A closed window drops the post with its payload.
  window.PostNotify("feedback_label", kFeedbackGroupLoaded, std::move(group));
}

}  // namespace mirolan
