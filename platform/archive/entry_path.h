// Turns the path of an archive entry into the folder components it names below the
// destination, or refuses it. Both "/" and "\" separate components, as the archives are made
// for Windows too. Refused: an absolute path (leading separator or a drive such as "C:"), any
// ".." component, an embedded zero character, and a path that names no component at all.
// Empty and "." components are dropped ("a//./b" is "a/b").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::archive {

// Components in UTF-8, or nothing when the path is refused.
std::optional<std::vector<std::string>> SafeEntryComponents(std::wstring_view path);

}  // namespace platform::archive
