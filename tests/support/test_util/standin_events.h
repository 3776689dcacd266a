// The usage events that the reporting stand-in recorded in a machine root, in the order sent.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

// Every event {"event": code, "params": {...}} under `root`, or only those with code `name`.
inline std::vector<nlohmann::json> StandinEvents(const std::filesystem::path& root,
                                                 const std::string& name = "") {
  std::vector<nlohmann::json> events;
  std::ifstream in(root / "report-standin" / "events.jsonl");
  for (std::string line; std::getline(in, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    if (name.empty() || event.at("event") == name) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace test_support
