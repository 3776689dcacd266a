// Run-time values in reply bodies, so a description written before the server starts can name
// its own address and the archives it serves:
//   "{base}" inside any string       the server's base URL, e.g. "http://127.0.0.1:41234"
//   a whole string "{size:REL}"       the size of files/REL, as a number
//   a whole string "{md5:REL}"        the lower-case MD5 of files/REL
// A file that cannot be read leaves the placeholder as it is.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace backend {

nlohmann::json ExpandTemplates(const nlohmann::json& body, const std::string& base_url,
                               const std::filesystem::path& files_dir);

}  // namespace backend
