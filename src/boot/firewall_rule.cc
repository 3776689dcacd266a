#include "src/boot/firewall_rule.h"

#include <map>
#include <optional>
#include <string>

#include "common/utils/firewall.h"
#include "platform/base/wide.h"
#include "src/boot/boot.h"

namespace mirolan {
namespace {

// What the rule pointed at before this process touched it (main thread only).
std::optional<std::wstring> g_program_before;

std::map<std::wstring, std::wstring> Rules(const std::filesystem::path& own_program) {
  return {{kFirewallRuleName, platform::WideFromPath(own_program)}};
}

}  // namespace

void AllowInstallerThroughFirewall(const std::filesystem::path& own_program) {
  for (const auto& [name, program] : Rules(own_program)) {
    g_program_before = utils::FirewallRuleProgram(name);
    utils::AllowAppThroughFirewall(name, program);
  }
}

bool RemoveInstallerFirewallRule(const std::filesystem::path& own_program, bool refused) {
  bool removed = true;
  for (const auto& [name, program] : Rules(own_program)) {
    if (refused) {
      if (g_program_before && *g_program_before != program) {
        utils::AllowAppThroughFirewall(name, *g_program_before);
      }
      continue;
    }
    if (utils::FirewallRuleProgram(name) != program) continue;
    utils::RemoveAppFirewallRule(name);
    // The removal says nothing of its outcome: the rule is asked for again.
    if (utils::FirewallRuleProgram(name) == program) removed = false;
  }
  return removed;
}

}  // namespace mirolan
