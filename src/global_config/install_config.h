// The install description: the JSON text given with "from-source" or appended to the installer,
// read into one optional member per key. A key that is absent leaves its member as it was; a
// key of the wrong type, or a number that does not fit an int, makes from_json throw, which
// fails the whole description. A JSON value that is not an object leaves every member as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace mirolan {

struct InstallConfig {
  std::optional<int> channel_id = 0;
  std::optional<int> build_id = 0;
  std::optional<int> app_type = 0;
  std::optional<int> install_priority = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> app_param;
  std::optional<std::string> display_name;
  std::optional<int> install_mode;
  std::optional<std::vector<std::string>> carousel_image_url;
  std::optional<int> pullup_type;
  std::optional<int> app_pullup_type;
  std::optional<std::string> version;
  std::optional<std::string> source_trace;
  std::optional<std::string> mirolan_main_version;
  std::optional<int> client_type;
  std::optional<int> auto_start_market;
  std::optional<int> create_desktop_link;
  std::optional<int> show_tray_icon;
  std::optional<std::string> client_pseudo_protocol;
};

// Int keys take any JSON number that fits an int once a fraction is cut off (12.9 gives 12),
// and true/false as 1/0. String keys take a JSON string; "carousel_image_url" an array of
// strings. Throws a std::exception (nlohmann's type_error, or std::out_of_range for a number
// too large) on anything else.
void from_json(const nlohmann::json& json, InstallConfig& config);

}  // namespace mirolan
