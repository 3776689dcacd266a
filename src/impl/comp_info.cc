/*
 * Turns the component-info exchange into plain data: DumpCompInfoRequest writes the request body,
 * and ParseCompInfoReply checks a reply against the header's rules. ReadCompInfoReply checks the
 * parse, the object, "code" and "data" in turn, then hands each array element to ReadComponent,
 * which reads the members through ReadSize, ReadType and ReadText. Each helper stops at the first
 * broken rule and leaves one problem text, which the caller prefixes with the component's
 * position. SelectComponents then filters the parsed list for this installation.
 */
#include "src/impl/comp_info.h"

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/json_text.h"

namespace mirolan {

using nlohmann::json;

namespace {

// The member's value, or null when it is absent; find gives end() for a value that is no object,
// so this never throws.
const json* Member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool ReadText(const json& object, const char* name, std::string& out) {
  const json* value = Member(object, name);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// The value of a JSON float without a fraction (2690082.0: some writers keep every number as a
// double); a real fraction, an infinity or NaN is no whole number.
std::optional<double> WholeFloat(const json& value) {
  // For 2690082.0, trunc gives the same value, so it is returned; 2.5 truncates to 2, which
  // differs, so nothing is returned.
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  return number;
}

// A whole JSON number that is not negative and fits 64 bits.
bool ReadSize(const json& object, uint64_t& out) {
  const json* value = Member(object, "size");
  if (value == nullptr) return false;
  // Parsed text gives non-negative integers as unsigned, so -1 reaches the signed test, fails it,
  // and is then refused as no float.
  if (value->is_number_unsigned()) {
    out = value->get<uint64_t>();
    return true;
  }
  if (value->is_number_integer() && value->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(value->get<int64_t>());
    return true;
  }
  // 0x1p64 is the first double past UINT64_MAX.
  const std::optional<double> whole = WholeFloat(*value);
  // A double below zero, or at or past 0x1p64, would not survive the cast to uint64_t.
  if (!whole || *whole < 0 || *whole >= 0x1p64) return false;
  out = static_cast<uint64_t>(*whole);
  return true;
}

// A whole JSON number within int.
bool ReadType(const json& object, ComponentType& out) {
  const json* value = Member(object, "type");
  if (value == nullptr) return false;
  int64_t number = 0;
  if (value->is_number_unsigned()) {
    // Unsigned values above INT_MAX, such as 3000000000, are refused before the cast to int64_t.
    if (value->get<uint64_t>() > static_cast<uint64_t>(INT_MAX)) return false;
    number = static_cast<int64_t>(value->get<uint64_t>());
  } else if (value->is_number_integer()) {
    number = value->get<int64_t>();
  } else {
    const std::optional<double> whole = WholeFloat(*value);
    if (!whole || *whole < INT_MIN || *whole > INT_MAX) return false;
    number = static_cast<int64_t>(*whole);
  }
  // Catches signed values outside int, for example -3000000000.
  if (number < INT_MIN || number > INT_MAX) return false;
  // Any int passes, including values no enumerator names; SelectComponents only tests for kStore
  // and kQlvnRuntime.
  out = static_cast<ComponentType>(static_cast<int>(number));
  return true;
}

// The component, or nothing with `problem` set to the rule it breaks.
std::optional<Component> ReadComponent(const json& object, std::string& problem) {
  if (!object.is_object()) {
    problem = "is no object";
    return std::nullopt;
  }
  Component component;
  // The checks run in order: size, type, then the four texts. The first failure names the problem.
  if (!ReadSize(object, component.size)) {
    problem = "has no \"size\" that is a whole number from 0";
  } else if (!ReadType(object, component.type)) {
    problem = "has no \"type\" that is a whole number within int";
  } else {
    for (auto [name, text] : {std::pair{"name", &component.name},
                              {"url", &component.url},
                              {"md5", &component.md5},
                              {"version", &component.version}}) {
      if (!ReadText(object, name, *text)) {
        problem = std::string("has no \"") + name + "\" that is a string";
        return std::nullopt;
      }
    }
    // Plainness is judged only after all four texts were read, so a component also missing "md5"
    // reports the missing md5 rather than its name.
    if (IsPlainComponentName(component.name)) return component;
    problem = "has a \"name\" that is not one plain file name";
  }
  return std::nullopt;
}

bool CodeIsZero(const json& reply) {
  const json* code = Member(reply, "code");
  if (code == nullptr || !code->is_number()) return false;
  // 0.0 and -0.0 both compare equal to 0.0, so both count as zero.
  if (code->is_number_float()) return code->get<double>() == 0.0;
  return code->is_number_unsigned() ? code->get<uint64_t>() == 0 : code->get<int64_t>() == 0;
}

std::optional<CompInfo> ReadCompInfoReply(const std::string& body, std::string& problem) {
  const json reply = platform::ParseOutsideJson(body);
  if (reply.is_discarded()) {
    problem = "the body is no JSON (or nests deeper than " +
              std::to_string(platform::kMaxJsonDepth) + " levels)";
    return std::nullopt;
  }
  if (!reply.is_object()) {
    problem = "the body is no JSON object";
    return std::nullopt;
  }
  if (!CodeIsZero(reply)) {
    problem = "\"code\" is not the number 0";
    return std::nullopt;
  }
  const json* data = Member(reply, "data");
  if (data == nullptr || !data->is_object()) {
    problem = "\"data\" is no object";
    return std::nullopt;
  }
  CompInfo info;
  if (!ReadText(*data, "version", info.version)) {
    problem = "\"data\" has no \"version\" that is a string";
    return std::nullopt;
  }
  // When absent, exp_id stays nullopt; when present but not a string, the whole reply is refused.
  if (Member(*data, "exp_id") != nullptr) {
    std::string exp_id;
    if (!ReadText(*data, "exp_id", exp_id)) {
      problem = "\"data\" has an \"exp_id\" that is no string";
      return std::nullopt;
    }
    info.exp_id = std::move(exp_id);
  }
  const json* components = Member(*data, "components");
  if (components == nullptr || !components->is_array()) {
    problem = "\"data\" has no \"components\" array";
    return std::nullopt;
  }
  std::set<std::string> names;
  for (const json& item : *components) {
    // Components are appended only after they pass, so size()+1 is the item's 1-based position:
    // the third item gives "component 3 ".
    const std::string which = "component " + std::to_string(info.components.size() + 1) + " ";
    std::optional<Component> component = ReadComponent(item, problem);
    if (!component) {
      problem = which + problem;
      return std::nullopt;
    }
    // insert reports false for a name already seen, so the second of two equal names fails.
    if (!names.insert(component->name).second) {
      problem = which + "has the \"name\" of an earlier one";
      return std::nullopt;
    }
    info.components.push_back(std::move(*component));
  }
  return info;
}

}  // namespace

std::string DumpCompInfoRequest(const CompInfoRequest& request) {
  const json body = {{"guid", request.guid},
                     {"scene", request.scene},
                     {"supply_channel", request.supply_channel},
                     {"oem_type", request.oem_type},
                     {"env_info", request.env_info}};
  // Indent -1 gives compact text; replace substitutes invalid UTF-8 instead of throwing.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<CompInfo> ParseCompInfoReply(const std::string& body, std::string* problem) {
  // The problem text is gathered in a local, so `problem` may be null.
  std::string why;
  std::optional<CompInfo> info = ReadCompInfoReply(body, why);
  if (problem != nullptr) *problem = std::move(why);
  return info;
}

std::vector<Component> SelectComponents(const std::vector<Component>& components,
                                        bool full_install, int client_type) {
  std::vector<Component> selected;
  for (const Component& component : components) {
    // With full_install false, a kOther component is dropped, and a kQlvnRuntime one is kept only
    // when client_type is 4.
    if (full_install || component.type == ComponentType::kStore ||
        (component.type == ComponentType::kQlvnRuntime && client_type == 4)) {
      selected.push_back(component);
    }
  }
  return selected;
}

}  // namespace mirolan
