// What the store stand-ins remember of each start: one JSON line per start,
//   {"argv":["MirolanStore.exe","--from","1002",...],"pid":1234,"program":"MirolanStore.exe"}
// appended to the record file in one write, so that starts of several processes never mix.
//
// The record file is $MIROLAN_STORE_RECORD when set and not empty, else the executable's path
// followed by ".starts.jsonl" (beside the program).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace store_standin {

// The JSON line (with its final newline) for one start. Arguments that are not UTF-8 are
// repaired (U+FFFD) rather than refused.
std::string StartRecordLine(const std::string& program, long pid,
                            const std::vector<std::string>& argv);

// Where this process records its start; `executable` is its own file.
std::filesystem::path RecordPath(const std::filesystem::path& executable);

// Appends `line` to `path` in one write, creating the file (0644) when missing. False when the
// file cannot be opened or the write is short.
bool AppendLine(const std::filesystem::path& path, const std::string& line);

}  // namespace store_standin
