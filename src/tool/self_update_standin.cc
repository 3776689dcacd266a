// Stand-in for self-update (see self_update.h).
#include <cstdlib>
#include <string_view>

#include "src/tool/self_update.h"

namespace {

// Reads MIROLAN_SELF_UPDATE_STANDIN. An unset variable reads as empty and matches no answer.
std::string_view StandinAnswer() {
  const char* answer = std::getenv("MIROLAN_SELF_UPDATE_STANDIN");
  return answer ? answer : "";
}

}  // namespace

// With "fail", an update counts as needed but Update then returns false.
bool IsNeedSelfUpdate() { return StandinAnswer() == "take" || StandinAnswer() == "fail"; }

bool Update() { return StandinAnswer() == "take"; }

bool RunNewInstaller() { return StandinAnswer() == "take"; }
