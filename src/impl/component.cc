#include "src/impl/component.h"

#include <climits>

namespace mirolan {
namespace {

// The longest name the flow derives from a component name: the package's resume index.
constexpr std::string_view kLongestDerivedSuffix = ".7z.surgeindex";

// C0 controls, DEL, and C1 controls as UTF-8 encodes them (C2 80 to C2 9F).
bool HasControlCharacter(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool IsPlainComponentName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && !HasControlCharacter(name) &&
         name.size() + kLongestDerivedSuffix.size() <= NAME_MAX;
}

}  // namespace mirolan
