/*
 * Resolves client ids and channel names through one map built on first use; the function-local
 * static makes that first build safe from any thread. Names are found by a direct lookup on the
 * id, and ids by a scan in ascending id order.
 */
#include "common/ipc/client_table.h"

#include <map>

namespace ipc {
namespace {

const std::map<int32_t, std::string>& ClientTable() {
  static const std::map<int32_t, std::string> table = {
      {0, kUnknownClientName},  {10001, "AppStore"},       {10002, "Emulator"},
      {10003, "Service"},       {10004, "Update"},         {10005, "Uninstall"},
      {10006, "Assistant"},     {10007, kUnknownClientName}, {10008, "Installer"},
      {10009, "Launcher"},      {20001, "RezozAde"},       {20002, "DezodAssistant"},
      {30001, "QzppcgameSdk"},  {40001, "VrelAppstore"},   {50001, "KwySdk"},
      {60001, "PemoSdk"},       {70001, "Netbar"},
  };
  return table;
}

}  // namespace

std::string GetClientName(int32_t id) {
  const auto& table = ClientTable();
  const auto found = table.find(id);
  return found == table.end() ? kUnknownClientName : found->second;
}

std::optional<int32_t> GetClientId(const std::string& name) {
  // Ids 0 and 10007 both carry the unknown name, so that name is refused up front instead of being
  // answered with 0.
  if (name == kUnknownClientName) return std::nullopt;
  for (const auto& [id, client] : ClientTable()) {
    if (client == name) return id;
  }
  return std::nullopt;
}

}  // namespace ipc

namespace ipc {

bool IsSafeChannelName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    // Compared as chars, so any byte outside ASCII fails, as do path separators such as '/' and
    // '\\'.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.' || c == '{' || c == '}';
    if (!plain) return false;
  }
  return true;
}

}  // namespace ipc
