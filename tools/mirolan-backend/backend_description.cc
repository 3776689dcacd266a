/*
 * Turns the demo back end's backend.json into a Description: the components it offers, canned
 * replies and redirects per path, download rates, and report faults. LoadDescription reads the
 * file from the given root, parses it with a nesting bound, and passes the JSON to
 * ParseDescription. ParseDescription lets its helpers throw on bad input and turns the first error
 * into the error string and an empty optional. Every section is optional.
 */
#include "tools/mirolan-backend/backend_description.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/base/file_contents.h"
#include "platform/base/json_text.h"

namespace backend {
namespace {

// Status defaults to 200 and must lie in 100..599. Body is kept as the JSON value given, and each
// header value must be a string. delay_ms is clamped, so -5 becomes 0 and 90000 becomes 60000.
Reply ParseReply(const nlohmann::json& json) {
  Reply reply;
  if (!json.is_object()) throw std::runtime_error("a reply must be an object");
  reply.status = json.value("status", 200);
  if (reply.status < 100 || reply.status > 599) throw std::runtime_error("bad reply status");
  if (json.contains("body")) reply.body = json.at("body");
  reply.content_type = json.value("content_type", std::string());
  if (json.contains("headers")) {
    for (const auto& [name, value] : json.at("headers").items()) {
      reply.headers.emplace_back(name, value.get<std::string>());
    }
  }
  reply.delay_ms = std::clamp(json.value("delay_ms", 0), 0, 60000);
  return reply;
}

// Bytes per second: a whole number, 0 or more.
uint64_t ParseRate(const nlohmann::json& json) {
  // The parser stores non-negative integer literals as unsigned, so 400000 passes while -1 and 1.5
  // are refused.
  if (!json.is_number_unsigned()) throw std::runtime_error("a rate must be a whole number >= 0");
  return json.get<uint64_t>();
}

// Serves both directions: name to mode in ParseReportFault, mode to name in ReportModeName.
constexpr std::pair<ReportFault::Mode, const char*> kReportModes[] = {
    {ReportFault::Mode::kOk, "ok"},         {ReportFault::Mode::kFail, "fail"},
    {ReportFault::Mode::kSilent, "silent"}, {ReportFault::Mode::kHang, "hang"},
    {ReportFault::Mode::kClose, "close"},   {ReportFault::Mode::kSlow, "slow"},
    {ReportFault::Mode::kFlood, "flood"}};

ReportFault ParseReportFault(const nlohmann::json& json) {
  if (!json.is_object()) throw std::runtime_error("a report entry must be an object");
  ReportFault fault;
  // An entry without "mode" means "ok". The names are distinct, so at most one entry matches.
  const std::string mode = json.value("mode", std::string("ok"));
  bool known = false;
  for (const auto& [value, name] : kReportModes) {
    if (mode == name) {
      fault.mode = value;
      known = true;
    }
  }
  if (!known) throw std::runtime_error("unknown report mode " + mode);
  fault.delay_ms = std::clamp(json.value("delay_ms", 0), 0, 60000);
  return fault;
}

}  // namespace

// A mode missing from the table falls back to "ok".
const char* ReportModeName(ReportFault::Mode mode) {
  for (const auto& [value, name] : kReportModes) {
    if (value == mode) return name;
  }
  return "ok";
}

std::optional<Description> ParseDescription(const nlohmann::json& json, std::string& error) {
  // Catching std::exception also covers the JSON library's own errors, such as a missing "name" or
  // a wrongly typed value.
  try {
    Description description;
    if (!json.is_object()) throw std::runtime_error("the description must be an object");
    if (json.contains("components")) {
      for (const auto& item : json.at("components")) {
        ComponentFile component;
        component.name = item.at("name").get<std::string>();
        component.type = item.value("type", 1);
        component.version = item.value("version", std::string("1.0.0.0"));
        component.file = item.value("file", component.name + ".7z");
        description.components.push_back(std::move(component));
      }
    }
    if (json.contains("replies")) {
      for (const auto& [path, value] : json.at("replies").items()) {
        std::vector<Reply> list;
        // A path takes one reply object or an array of them, kept in order. An empty array is
        // refused.
        if (value.is_array()) {
          for (const auto& item : value) list.push_back(ParseReply(item));
        } else {
          list.push_back(ParseReply(value));
        }
        if (list.empty()) throw std::runtime_error("empty reply list for " + path);
        description.replies[path] = std::move(list);
      }
    }
    if (json.contains("redirects")) {
      for (const auto& [path, value] : json.at("redirects").items()) {
        Redirect redirect;
        if (value.is_string()) {
          redirect.to = value.get<std::string>();
        } else {
          // The object form must have "to", and its status defaults to 302.
          redirect.to = value.at("to").get<std::string>();
          redirect.status = value.value("status", 302);
        }
        description.redirects[path] = std::move(redirect);
      }
    }
    // file_rate covers every file that has no entry of its own in file_rates.
    if (json.contains("file_rate")) description.file_rate = ParseRate(json.at("file_rate"));
    if (json.contains("file_rates")) {
      for (const auto& [file, rate] : json.at("file_rates").items()) {
        description.file_rates[file] = ParseRate(rate);
      }
    }
    if (json.contains("report")) {
      const auto& report = json.at("report");
      if (report.is_array()) {
        for (const auto& item : report) description.report.push_back(ParseReportFault(item));
      } else {
        description.report.push_back(ParseReportFault(report));
      }
    }
    if (json.contains("feedback_group")) description.feedback_group = json.at("feedback_group");
    return description;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

uint64_t Description::RateOf(const std::string& relative) const {
  const auto found = file_rates.find(relative);
  // A per-file entry wins. With file_rates {"a.7z": 1000} and file_rate 0, "a.7z" gives 1000 and
  // "b.7z" gives 0.
  return found == file_rates.end() ? file_rate : found->second;
}

std::optional<Description> LoadDescription(const std::filesystem::path& root, std::string& error) {
  const auto file = root / "backend.json";
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, yields a default Description rather
  // than an error.
  if (!std::filesystem::exists(file, ec)) return Description{};
  std::string cause;
  const std::optional<std::string> text = platform::ReadRegularFile(file, &cause);
  if (!text) {
    error = "cannot read " + file.string() + ": " + cause;
    return std::nullopt;
  }
  // The installer's nesting bound: a deeply nested text would exhaust the parser's stack.
  nlohmann::json json;
  try {
    json = platform::ParseOutsideJson(*text, true);
  } catch (const nlohmann::json::parse_error& e) {
    error = file.string() + " is not JSON: " + e.what();
    return std::nullopt;
  }
  // Description errors reach the caller through the same error string.
  return ParseDescription(json, error);
}

}  // namespace backend
