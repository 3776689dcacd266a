/*
 * Turns a parsed JSON value into InstallConfig, key by key. Each helper changes its member only
 * when the key is present and of an accepted type, and it throws otherwise. The first bad key
 * stops the walk, and the caller then discards the whole result.
 */
#include "src/global_config/install_config.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace mirolan {
namespace {

[[noreturn]] void ThrowOutOfRange(const char* key) {
  throw std::out_of_range(fmt::format("value of \"{}\" does not fit an int", key));
}

// Converts without undefined behaviour: every out-of-range value throws instead.
int ToInt(const nlohmann::json& value, const char* key) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_integer: {
      const auto n = value.get<int64_t>();
      // The signed and unsigned integer cases are checked apart because nlohmann keeps
      // non-negative integers as number_unsigned, which get<int64_t> could misread above
      // INT64_MAX.
      if (n < kMin || n > kMax) ThrowOutOfRange(key);
      return static_cast<int>(n);
    }
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value.get<uint64_t>();
      if (n > static_cast<uint64_t>(kMax)) ThrowOutOfRange(key);
      return static_cast<int>(n);
    }
    case nlohmann::json::value_t::number_float: {
      const double whole = std::trunc(value.get<double>());
      if (!std::isfinite(whole) || whole < kMin || whole > kMax) ThrowOutOfRange(key);
      return static_cast<int>(whole);
    }
    default:
      // Throws nlohmann's type_error naming the type found.
      return value.get<int>();
  }
}

void ReadInt(const nlohmann::json& json, const char* key, std::optional<int>& member) {
  // A present key holding null still reaches ToInt and throws; only an absent key leaves the
  // member unchanged.
  if (auto it = json.find(key); it != json.end()) member = ToInt(*it, key);
}

void ReadString(const nlohmann::json& json, const char* key, std::optional<std::string>& member) {
  if (auto it = json.find(key); it != json.end()) member = it->get<std::string>();
}

void ReadStrings(const nlohmann::json& json, const char* key,
                 std::optional<std::vector<std::string>>& member) {
  auto it = json.find(key);
  if (it == json.end()) return;
  // A non-array is sent through the vector conversion only to raise nlohmann's usual type_error
  // text.
  if (!it->is_array()) {
    it->get<std::vector<std::string>>();  // throws the type error
  }
  std::vector<std::string> values;
  // Elements are collected first, so a non-string element throws before the member is touched; an
  // empty array still sets an empty vector.
  for (const auto& item : *it) values.push_back(item.get<std::string>());
  member = std::move(values);
}

}  // namespace

void from_json(const nlohmann::json& json, InstallConfig& config) {
  // A non-object value, such as an array or a number, throws nothing and leaves every member at
  // its default.
  if (!json.is_object()) return;
  ReadInt(json, "channel_id", config.channel_id);
  ReadInt(json, "build_id", config.build_id);
  ReadInt(json, "app_type", config.app_type);
  ReadInt(json, "install_priority", config.install_priority);
  ReadString(json, "app_id", config.app_id);
  ReadString(json, "app_param", config.app_param);
  ReadString(json, "display_name", config.display_name);
  ReadInt(json, "install_mode", config.install_mode);
  ReadStrings(json, "carousel_image_url", config.carousel_image_url);
  ReadInt(json, "pullup_type", config.pullup_type);
  ReadInt(json, "app_pullup_type", config.app_pullup_type);
  ReadString(json, "version", config.version);
  ReadString(json, "source_trace", config.source_trace);
  ReadString(json, "mirolan_main_version", config.mirolan_main_version);
  ReadInt(json, "client_type", config.client_type);
  ReadInt(json, "auto_start_market", config.auto_start_market);
  ReadInt(json, "create_desktop_link", config.create_desktop_link);
  ReadInt(json, "show_tray_icon", config.show_tray_icon);
  ReadString(json, "client_pseudo_protocol", config.client_pseudo_protocol);
}

}  // namespace mirolan
