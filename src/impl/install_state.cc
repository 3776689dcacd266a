#include "src/impl/install_state.h"

namespace app_manager {
namespace {

using nlohmann::json;

// nlohmann converts between number and boolean kinds on get<>(); the record's members must
// each be of their own JSON type, so the kinds are checked first.
const json& Member(const json& object, const char* key, bool (json::*is_kind)() const noexcept,
                   const char* kind) {
  const json& value = object.at(key);
  if (!(value.*is_kind)()) {
    throw json::type_error::create(302, std::string("member \"") + key + "\" must be " + kind,
                                   &value);
  }
  return value;
}

std::string Text(const json& object, const char* key) {
  return Member(object, key, &json::is_string, "a string").get<std::string>();
}

}  // namespace

void to_json(json& out, const InstallState& state) {
  out = json::object();
  out["pkgname"] = state.pkgname;
  out["actualPkgname"] = state.actualPkgname;
  out["gameType"] = state.gameType;
  out["percent"] = state.percent;
  out["status"] = state.status;
  out["completedLength"] = state.completedLength;
  out["totalLength"] = state.totalLength;
  out["downloadSpeed"] = state.downloadSpeed;
  out["engineProgress"] = state.engineProgress;
  if (state.installing_market) out["installing_market"] = *state.installing_market;
  if (state.source) out["source"] = *state.source;
}

void from_json(const json& in, InstallState& state) {
  if (!in.is_object()) throw json::type_error::create(302, "record must be an object", &in);
  state.pkgname = Text(in, "pkgname");
  state.actualPkgname = Text(in, "actualPkgname");
  state.gameType = Member(in, "gameType", &json::is_number_integer, "an integer").get<int>();
  state.percent = Text(in, "percent");
  state.status = Text(in, "status");
  state.completedLength = Text(in, "completedLength");
  state.totalLength = Text(in, "totalLength");
  state.downloadSpeed = Text(in, "downloadSpeed");
  state.engineProgress = Member(in, "engineProgress", &json::is_boolean, "a boolean").get<bool>();
  if (in.contains("installing_market")) {
    state.installing_market =
        Member(in, "installing_market", &json::is_boolean, "a boolean").get<bool>();
  }
  if (in.contains("source")) state.source = Text(in, "source");
}

std::string DumpInstallState(const InstallState& state) {
  // Texts come from the store's table; a broken byte must not make the write throw.
  return json(state).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace app_manager
