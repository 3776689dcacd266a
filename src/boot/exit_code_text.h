// The installer's exit codes in words, for people reading a terminal: the line a failed run
// leaves on the standard error stream and the list `--help` prints.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirolan {

// What the exit code says; "unknown error" for a code the installer does not give. Error 101
// (another installer runs, recorded but never the exit code) has its words too.
std::string_view ExitCodeMeaning(int code);

// "MirolanInstaller.exe: failed with exit code 5 (extraction failed); log: <path>"; with an
// empty `log`, "...; no log was written". A `cause` found besides the code (a full disk) follows
// the meaning: "...(extraction failed): <cause>; log: ...".
std::string FailedRunLine(int code, const std::filesystem::path& log,
                          std::string_view cause = {});

// What a run could not take back from the machine, for its last line and its log: "the firewall
// rule "X" and the product key K were left (another process held the registry store); the next
// run clears them". `store_held`: a registry call gave up waiting for another process's lock
// (else the store refused the change). Empty for an empty `left`.
std::string LeftBehindWords(const std::vector<std::string>& left, bool store_held);

// One line per exit code the installer gives, "  N  meaning", each ending in a newline, then
// the line on error 101: "Error 101 (another installer runs) is recorded and reported; that
// process exits with 0."
std::string ExitCodeList();

}  // namespace mirolan
