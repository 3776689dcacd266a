// The SDK's text checks: every parameter value that leaves the process is valid UTF-8.
//
// Validity follows RFC 3629 with one allowance the reporting service has always accepted: C0
// and C1 start two-byte sequences. A zero byte is an ordinary character. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace utils {

bool IsValidUtf8(std::string_view text);

// `text` when it is empty or valid UTF-8; else its bytes read in the ANSI code page, as UTF-8;
// "Invalid UTF-8 String" when even that gives nothing valid.
std::string ToValidUtf8(std::string_view text);

}  // namespace utils
