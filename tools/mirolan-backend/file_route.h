// The back end's archive server: GET and HEAD of "/files/<relative path>" from the files folder,
// with "Accept-Ranges: bytes" and single or multiple byte ranges (206), streamed from disk. A
// range that starts or ends past the end of the file is answered 416 with "bytes */<size>".
// An empty file is answered 200 with "Content-Length: 0" (a suffix range too: it has no bytes to
// name). Paths that would leave the folder are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace backend {

inline constexpr char kFilesPrefix[] = "/files/";

// The file `relative` names inside `dir`, or nothing when it is absolute, holds a ".." segment,
// a backslash or a NUL, or is empty.
std::optional<std::filesystem::path> ResolveUnder(const std::filesystem::path& dir,
                                                  std::string_view relative);

struct FileFacts {
  uint64_t size = 0;
  std::string md5;  // lower-case hexadecimal
};

// Size and MD5 of a regular file; nothing when it cannot be read.
std::optional<FileFacts> ReadFileFacts(const std::filesystem::path& file);

// Answers a GET or HEAD of kFilesPrefix + relative path from `dir`, sending at most
// `bytes_per_second` (0: no limit) on this connection.
void ServeFile(const std::filesystem::path& dir, const httplib::Request& request,
               httplib::Response& response, uint64_t bytes_per_second = 0);

// The relative path a request for kFilesPrefix + path names.
std::string FileOfRequest(const httplib::Request& request);

}  // namespace backend
