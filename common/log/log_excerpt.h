// Texts from outside that a log line quotes (the install description, a parser's message about
// it) have no bound of their own: a description of megabytes, logged whole on every run, would
// fill the log and slow each start. A line quotes the first kMaxLoggedTextBytes bytes of such
// a text and says how long it was.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMaxLoggedTextBytes = 4096;

// `text` when it has at most kMaxLoggedTextBytes bytes; else its first bytes up to that bound
// (never ending inside a UTF-8 character) followed by " ... (<size> bytes in all)".
std::string LogExcerpt(std::string_view text);
