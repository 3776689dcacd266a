// Turning a text response of the fallback transport into wide text: UTF-8 when the response's
// charset starts with "utf-8" (any letter case), else the ANSI code page ($MIROLAN_ACP, else the
// locale's character set); when that gives nothing, the ANSI code page once more. The text ends
// at its first zero character.
#pragma once

#include <string>
#include <string_view>

namespace http {

std::wstring DecodeResponseText(std::string_view body, std::wstring_view charset);

}  // namespace http
