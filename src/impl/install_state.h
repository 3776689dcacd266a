// One app's install record, shared with the store: a row of install_states.db and the payload
// of IPC message 80001. The store creates the records; the installer only updates those that
// wait for this installation ("installing_market" true).
//
// JSON: "pkgname" ... "engineProgress" are always written and required when read, each of its
// own JSON type (texts as strings, "gameType" an integer, "engineProgress" a boolean);
// "installing_market" (boolean) and "source" (string) are written only when present and read
// only when present. from_json throws nlohmann::json's exceptions for a record that breaks these
// rules.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace app_manager {

struct InstallState {
  std::string pkgname;  // the row key
  std::string actualPkgname;
  int gameType = 0;
  std::string percent;          // decimal text or empty
  std::string status;
  std::string completedLength;  // bytes done, decimal text or empty
  std::string totalLength;      // bytes in all, decimal text or empty
  std::string downloadSpeed;
  bool engineProgress = false;
  std::optional<bool> installing_market;  // true: waits for this installation
  std::optional<std::string> source;
};

void to_json(nlohmann::json& json, const InstallState& state);
// Fills `state` from `json`; members absent from an optional JSON member keep their value.
void from_json(const nlohmann::json& json, InstallState& state);

// The compact JSON text of a record.
std::string DumpInstallState(const InstallState& state);

}  // namespace app_manager
