/*
 * The first value the process was given for each name is recorded, under one mutex, the first time
 * SetOwnVariable touches that name. InheritedEnvironment rebuilds the environment by copying
 * environ without those names and appending the recorded values.
 */
#include "platform/base/own_environment.h"

#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace platform {
namespace {

struct Inherited {
  std::string name;
  std::optional<std::string> value;  // none: the process was not given the variable
};

std::mutex g_mutex;
std::vector<Inherited> g_inherited;  // guarded by g_mutex

}  // namespace

void SetOwnVariable(const char* name, const char* value) {
  std::lock_guard lock(g_mutex);
  bool known = false;
  // Only the first call for a name records it, so a later call does not take a value set by an
  // earlier call as inherited.
  for (const Inherited& kept : g_inherited) known = known || kept.name == name;
  if (!known) {
    const char* given = ::getenv(name);
    g_inherited.push_back({name, given ? std::optional<std::string>(given) : std::nullopt});
  }
  ::setenv(name, value, 1);
}

std::vector<std::string> InheritedEnvironment() {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool own = false;
    for (const Inherited& kept : g_inherited) own = own || kept.name == name;
    if (!own) entries.emplace_back(text);
  }
  for (const Inherited& kept : g_inherited) {
    // A name the process was not given stays out. The recorded names come last, after the rest of
    // environ.
    if (kept.value) entries.push_back(kept.name + "=" + *kept.value);
  }
  return entries;
}

}  // namespace platform
