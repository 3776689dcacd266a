// The "ANSI code page": the narrow character set that Windows programs call CP_ACP. Here it is
// a character set known to iconv:
//   - $MIROLAN_ACP when set and not empty (for example "GBK", "CP936", "UTF-8"), read on every
//     call so that a test can switch it;
//   - else the character set of the locale that the environment selects for LC_CTYPE
//     (LC_ALL, LC_CTYPE, LANG), determined once per process without touching the process
//     locale; when that locale is not installed, the character set named in its
//     "language_COUNTRY.charset" text, else ASCII.
// A name that iconv does not know counts as UTF-8, so text is never silently dropped.
//
// The conversions never fail, as WideCharToMultiByte/MultiByteToWideChar without flags do not:
// a character that the target set cannot hold becomes "?" (the default character); a byte
// sequence that is not valid in the code page becomes U+FFFD when the code page is UTF-8 (as
// Windows decodes UTF-8) and "?" otherwise, one per offending byte.
// Thread safety: every function may be called from any thread; each call owns its converter.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The iconv name of the current ANSI code page, for logs and diagnostics.
std::string AnsiCodePageName();

// True when the ANSI code page is UTF-8 (any spelling iconv accepts: "UTF-8", "utf8").
bool AnsiCodePageIsUtf8();

// Code points to ANSI code page bytes.
std::string WideToAnsi(std::wstring_view text);

// ANSI code page bytes to code points.
std::wstring AnsiToWide(std::string_view text);

}  // namespace platform
