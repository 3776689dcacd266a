// The component-info exchange with the back end, as data: the request body the installer sends
// and the reading of the reply, kept apart from the transport so each rule can be checked alone.
//
// Request: one compact JSON object, members in alphabetical order:
//   {"env_info":{...},"guid":"<machine id>","oem_type":0,"scene":2,"supply_channel":<channel>}
// Reply: {"code":0,"data":{"version":"...","exp_id":"...","components":[{"size":N,"type":T,
//   "name":"...","url":"...","md5":"...","version":"..."}]}}; other members are ignored.
//
// A reply is usable only when it is a JSON object whose "code" is a number equal to 0 and whose
// "data" is an object with a string "version", an optional string "exp_id" and an array
// "components" of objects that each carry all six members with their types: "size" a
// non-negative whole number, "type" a whole number within int (a number written with a zero
// fraction, 2690082.0, is the whole number it holds; a real fraction is not), the texts
// strings, and "name" one plain path component (component.h), different from every other
// component's name (two would share one package and one folder). One bad component makes the
// whole reply unusable, and so does a body nesting arrays and objects deeper than
// platform::kMaxJsonDepth.
//
// No state, any thread; nothing here throws or logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sysinfo/env_info.h"
#include "src/impl/component.h"

namespace mirolan {

struct CompInfoRequest {
  std::string guid;
  int scene = 2;
  uint32_t supply_channel = 0;
  int oem_type = 0;
  EnvInfo env_info;
};

// The compact JSON text of the request (bad UTF-8 in texts is replaced, never thrown on).
std::string DumpCompInfoRequest(const CompInfoRequest& request);

struct CompInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;
};

// The "data" of a usable reply body, or nothing when the body breaks any rule above; then
// `problem`, when given, says which rule in words ("component 2 has no \"md5\" that is a
// string").
std::optional<CompInfo> ParseCompInfoReply(const std::string& body, std::string* problem = nullptr);

// Which components this installation installs, in reply order: all with `full_install`, else
// the store application, and the mini-program runtime for client type 4.
std::vector<Component> SelectComponents(const std::vector<Component>& components,
                                        bool full_install, int client_type);

}  // namespace mirolan
