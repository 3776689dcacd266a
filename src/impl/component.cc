#include "src/impl/component.h"

namespace mirolan {

bool IsPlainComponentName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace mirolan
