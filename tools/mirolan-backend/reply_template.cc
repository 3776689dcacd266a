/*
 * Rewrites JSON reply bodies: ExpandTemplates walks arrays and objects recursively and hands each
 * string to ExpandString, which turns a whole "{size:REL}" or "{md5:REL}" string into facts read
 * from the file ResolveUnder finds in the files folder, and otherwise replaces every "{base}" with
 * the base URL.
 */
#include "tools/mirolan-backend/reply_template.h"

#include "tools/mirolan-backend/file_route.h"

namespace backend {
namespace {

std::optional<FileFacts> FactsOf(const std::filesystem::path& files_dir, const std::string& rel) {
  const auto file = ResolveUnder(files_dir, rel);
  return file ? ReadFileFacts(*file) : std::nullopt;
}

nlohmann::json ExpandString(const std::string& text, const std::string& base_url,
                            const std::filesystem::path& files_dir) {
  const bool whole = text.size() > 2 && text.front() == '{' && text.back() == '}';
  if (whole && text.rfind("{size:", 0) == 0) {
    // For "{size:a.zip}" (12 characters), substr(6, 5) yields "a.zip"; an unresolvable or
    // unreadable file returns the string unchanged.
    if (auto facts = FactsOf(files_dir, text.substr(6, text.size() - 7))) return facts->size;
    return text;
  }
  if (whole && text.rfind("{md5:", 0) == 0) {
    if (auto facts = FactsOf(files_dir, text.substr(5, text.size() - 6))) return facts->md5;
    return text;
  }
  std::string out;
  size_t pos = 0;
  // The search runs over the input text only, so "{base}" text inside base_url is never expanded
  // again.
  for (size_t found; (found = text.find("{base}", pos)) != std::string::npos; pos = found + 6) {
    out.append(text, pos, found - pos);
    out += base_url;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

nlohmann::json ExpandTemplates(const nlohmann::json& body, const std::string& base_url,
                               const std::filesystem::path& files_dir) {
  if (body.is_string()) return ExpandString(body.get<std::string>(), base_url, files_dir);
  if (body.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : body) out.push_back(ExpandTemplates(item, base_url, files_dir));
    return out;
  }
  if (body.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : body.items()) {
      out[key] = ExpandTemplates(value, base_url, files_dir);
    }
    return out;
  }
  // Numbers, booleans and null pass through unchanged.
  return body;
}

}  // namespace backend
