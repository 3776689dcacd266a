// The back end's downloader-policy service as the self-update tests describe it to
// mirolan-backend: its path, a reply offering (or not) a newer installer, and a base URL where
// nothing answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tool_test {

inline constexpr char kPolicyPath[] = "/pc_qzp/dezod_get_downloader_policy";
// Nothing listens on port 1 of the loopback.
inline constexpr char kClosedBase[] = "http://127.0.0.1:1";

// A successful reply whose "data" carries `need_update` (1: update) and the download `url`.
inline nlohmann::json PolicyReply(int need_update, const std::string& url) {
  return {{"status", 200},
          {"body",
           {{"msg", "SUCCESS"},
            {"data",
             {{"need_update", need_update},
              {"policy_id", 7},
              {"supply_id", 9},
              {"download_url", url}}}}}};
}

}  // namespace tool_test
